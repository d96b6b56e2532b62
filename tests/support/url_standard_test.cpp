// The URL parser against the web platform tests' own parsing cases (data/urltestdata.json; where
// it comes from is in data/urltestdata.md): every case must parse to the same parts, or fail, as
// the file says.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "support/url.h"

namespace dm {
namespace {

// The parts as the URL API shows them, which is what the file gives for each case.
nlohmann::json api_view(const Url& url) {
    std::string pathname;
    if (url.has_opaque_path) {
        pathname = url.opaque_path;
    } else {
        for (const auto& segment : url.path) pathname += "/" + segment;
    }
    const std::string port = url.port ? std::to_string(*url.port) : "";
    const std::string hostname = url.host.value_or("");
    return {
        {"href", url.href()},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", pathname},
        {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
        {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
    };
}

// What is wrong with our answer to one case, or nothing when it is right.
std::optional<std::string> check_case(const nlohmann::json& c) {
    const std::string input = c.at("input").get<std::string>();
    std::optional<Url> base;
    if (c.contains("base") && c.at("base").is_string()) {
        auto parsed = parse_url(c.at("base").get<std::string>());
        if (!parsed) return "its base does not parse: " + parsed.error();
        base = std::move(*parsed);
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
        if (url) return "parses to " + url->href() + " where it must fail";
        return std::nullopt;
    }
    if (!url) return "fails (" + url.error() + ") where it must give " + c.at("href").get<std::string>();
    const auto ours = api_view(*url);
    std::string wrong;
    for (const auto& [key, value] : ours.items())
        if (c.contains(key) && c.at(key) != value)
            wrong += " " + key + ": ours " + value.dump() + ", expected " + c.at(key).dump() + ";";
    if (wrong.empty()) return std::nullopt;
    return wrong;
}

std::vector<nlohmann::json> standard_cases() {
    const auto file = std::filesystem::path(DM_SOURCE_DIR) / "tests" / "support" / "data" / "urltestdata.json";
    auto text = read_file(file, std::size_t{16} << 20);
    if (!text) {
        ADD_FAILURE() << file.string() << ": " << text.error();
        return {};
    }
    std::vector<nlohmann::json> cases;
    for (auto& entry : nlohmann::json::parse(*text))
        if (entry.is_object()) cases.push_back(std::move(entry));  // the strings are section titles
    return cases;
}

// The answers the standard has changed since the file was taken; each must meet its case.
struct Revision {
    std::string_view input;
    std::string_view href;
};
constexpr Revision revisions[] = {
    // An ASCII host is only lowercased, even where UTS #46 refuses an "xn--" label of it.
    {"http://a.b.c.xn--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
    {"http://10.0.0.xn--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
    {"http://a.b.c.XN--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
    {"http://a.b.c.Xn--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
    {"http://10.0.0.XN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
    {"http://10.0.0.xN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
    {"file://xn--/p", "file://xn--/p"},
    // "^" is in the path percent-encode set.
    {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", "foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~"},
    {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", "wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~"},
};

TEST(UrlStandard, ParsesEveryCaseOfTheWebPlatformTests) {
    auto cases = standard_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& revision : revisions) {
        int met = 0;
        for (auto& c : cases) {
            if (c.at("input") != revision.input) continue;
            c = {{"input", c.at("input")}, {"base", c.at("base")}, {"href", revision.href}};
            ++met;
        }
        EXPECT_EQ(met, 1) << "revision of " << revision.input;
    }
    int wrong = 0;
    for (const auto& c : cases) {
        auto problem = check_case(c);
        if (!problem) continue;
        ++wrong;
        ADD_FAILURE() << "input " << c.at("input").dump() << " base " << c.value("base", nlohmann::json()).dump()
                      << ": " << *problem;
    }
    EXPECT_EQ(wrong, 0) << "of " << cases.size() << " cases";
}

// Changes of the standard newer than the file: rows of input, base and href ("" for a failure).
TEST(UrlStandard, FollowsChangesNewerThanTheFile) {
    const struct {
        std::string_view input, base, href;
    } rows[] = {
        // The space that ends an opaque path before "?" or "#" is escaped, the others are not;
        // tabs and newlines are gone before that.
        {"non-special:opaque  ?hi", "", "non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", "", "non-special:opaque %20#hi"},
        {"sc:a ?b c #d e", "", "sc:a%20?b%20c%20#d%20e"},
        {"sc:a b?q", "", "sc:a b?q"},
        {"sc:a \t \n#f", "", "sc:a %20#f"},
        {"#f", "sc:a b", "sc:a b#f"},
        // An ASCII host is only lowercased, even where UTS #46 refuses it; one with a forbidden
        // code point still fails, and a host that is not ASCII still goes through UTS #46.
        {"https://xn--/", "", "https://xn--/"},
        {"http://XN--ls8h=.Example/", "", "http://xn--ls8h=.example/"},
        {"http://xn--a%25b/", "", ""},
        {"http://xn--a.\u03b2/", "", ""},
        {"http://xn--bcher-kva.de/", "", "http://xn--bcher-kva.de/"},
        // "^" in a path, special or not, and in a relative reference.
        {"https://h/a^b", "", "https://h/a%5Eb"},
        {"sc://h/^", "", "sc://h/%5E"},
        {"^", "https://h/d/", "https://h/d/%5E"},
        {"https://h/?^#^", "", "https://h/?^#^"},
    };
    for (const auto& row : rows) {
        std::optional<Url> base;
        if (!row.base.empty()) base = parse_url(row.base).value();
        auto url = parse_url(row.input, base ? &*base : nullptr);
        EXPECT_EQ(url ? url->href() : "", row.href) << row.input;
    }
}

}  // namespace
}  // namespace dm
