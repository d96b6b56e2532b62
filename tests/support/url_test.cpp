// The URL parser against Node's URL, which implements the same standard: every case, tricky or
// generated, must give the same href or fail in both, but where Node 20 is known to lag behind
// today's standard (node20_departures).
#include "support/url.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace dm {
namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

std::optional<std::string> ours(const Case& c) {
    if (!c.base) {
        auto url = parse_url(c.input);
        return url ? std::optional(url->href()) : std::nullopt;
    }
    auto base = parse_url(*c.base);
    if (!base) return std::nullopt;
    auto url = parse_url(c.input, &*base);
    return url ? std::optional(url->href()) : std::nullopt;
}

std::vector<std::optional<std::string>> node_answers(const std::vector<Case>& cases) {
    test::TempDir dir;
    nlohmann::json in = nlohmann::json::array();
    for (const auto& c : cases)
        in.push_back({c.input, c.base ? nlohmann::json(*c.base) : nlohmann::json(nullptr)});
    const auto in_path = dir.path() / "in.json", out_path = dir.path() / "out.json";
    std::ofstream(in_path) << in.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string command = "node " DM_SOURCE_DIR "/tests/support/url_oracle.js < '" + in_path.string() +
                                "' > '" + out_path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "node did not run: " << command;
        return {};
    }
    std::ifstream f(out_path);
    std::stringstream text;
    text << f.rdbuf();
    std::vector<std::optional<std::string>> answers;
    for (const auto& v : nlohmann::json::parse(text.str()))
        answers.push_back(v.is_null() ? std::nullopt : std::optional(v.get<std::string>()));
    return answers;
}

// Where Node 20's parser departs from today's standard. Each departure says which answers of
// Node it explains, so that only that difference is let through and the rest of the case is
// still compared; StandardWhereNodeDeparts holds the standard's answers to a few inputs of each.
struct Departure {
    const char* what;
    bool (*explains)(const Case& c, const std::optional<std::string>& ours, const std::optional<std::string>& node);
};

std::string lower_case(std::string_view s) {
    std::string out;
    for (char ch : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The scheme the case ends up with: its own, or its base's when it has none.
std::string scheme_of(const Case& c) {
    const std::string lower = lower_case(c.input);
    std::string scheme;
    for (char ch : lower) {
        if (ch == ':') break;
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') {
            scheme.clear();
            break;
        }
        scheme += ch;
    }
    if (lower.find(':') == std::string::npos || scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        scheme = c.base ? c.base->substr(0, c.base->find(':')) : "";
    return scheme;
}

const Departure node20_departures[] = {
    // Node drops the empty last segment that ".." leaves at the end of a path outside the
    // special schemes ("mailto:/.." gives "mailto:" where the standard gives "mailto:/"), and
    // keeps a first file path segment that merely begins with a drive letter
    // ("file:///h:8080/.." keeps "h:8080").
    {"a \"..\" segment outside http, https, ws, wss and ftp",
     [](const Case& c, const auto&, const auto&) {
         const std::string lower = lower_case(c.input);
         if (lower.find("..") == std::string::npos && lower.find("%2e") == std::string::npos) return false;
         const std::string scheme = scheme_of(c);
         return scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp";
     }},
    // "^" joined the path percent-encode set after Node 20.
    {"\"^\" in a path stays as it is",
     [](const Case& c, const auto& ours, const auto& node) {
         return c.input.find('^') != std::string::npos && ours && node && replace_all(*ours, "%5E", "^") == *node;
     }},
    // An ASCII host is only lowercased now, even where an "xn--" label of it is no valid
    // Punycode; Node 20 still refuses it.
    {"an ASCII host with an \"xn--\" label that UTS #46 refuses",
     [](const Case& c, const auto& ours, const auto& node) {
         return lower_case(c.input).find("xn--") != std::string::npos && ours && !node;
     }},
    // The space that ends an opaque path before "?" or "#" is escaped now.
    {"an opaque path's last space before \"?\" or \"#\" stays a space",
     [](const Case&, const auto& ours, const auto& node) {
         return ours && node && replace_all(replace_all(*ours, "%20?", " ?"), "%20#", " #") == *node;
     }},
};

const Departure* departure_for(const Case& c, const std::optional<std::string>& ours,
                               const std::optional<std::string>& node) {
    for (const auto& d : node20_departures)
        if (d.explains(c, ours, node)) return &d;
    return nullptr;
}

void expect_agreement(const std::vector<Case>& cases) {
    auto theirs = node_answers(cases);
    ASSERT_EQ(theirs.size(), cases.size());
    int disagreements = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto mine = ours(cases[i]);
        if (mine == theirs[i] || departure_for(cases[i], mine, theirs[i])) continue;
        if (++disagreements <= 30)
            ADD_FAILURE() << "input \"" << cases[i].input << "\" base \"" << cases[i].base.value_or("(none)")
                          << "\": ours " << mine.value_or("(failure)") << ", Node "
                          << theirs[i].value_or("(failure)");
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(Url, AgreesWithNodeOnTrickyInputs) {
#ifdef _WIN32
    GTEST_SKIP() << "node, the reference parser, is a program of the Linux host";
#endif
    const std::string b = "https://cdn.example/game/files/";
    const std::vector<Case> cases = {
        // Entry paths against a base, as the downloads resolve them.
        {"bin/client.dll", b}, {"bin\\client.dll", b}, {"Data\\lang\\tr.pak", b}, {"a b/c#d?e", b},
        {"ç/ğ/ü.txt", b}, {"..\\..\\x", b}, {"./a/./b/.", b}, {"a/%2e%2E/b", b}, {"a/%2e/b", b},
        {"a/.%2E", b}, {"100%.bin", b}, {"a{b}^c`d|e", b}, {"'\"<>", b}, {"x?y'z", b}, {"x#y`z", b},
        {"//other.host/x", b}, {"\\\\other.host\\x", b}, {"?q", b}, {"#f", b}, {"", b}, {"/abs", b},
        {"file.bin", "https://cdn.example/game"}, {"file.bin", "http://h"}, {"a", "/"},
        {"a:b", b}, {"http:x", b}, {"https:x", b}, {"HTTPS://X/y", b}, {"c:\\x", b},
        {"\t bin/\nclient\r.dll \x01", b},
        // Absolute addresses.
        {"http://EXAMPLE.com./a", {}}, {"http://a.b:80/", {}}, {"https://a.b:443", {}}, {"http://a:0080/", {}},
        {"http://a:65535/", {}}, {"http://a:65536/", {}}, {"http://a:1x/", {}}, {"http://:80/", {}},
        {"http://user:pa:ss@h/", {}}, {"http://a@b@c/", {}}, {"http://@h/", {}}, {"http://:@h/", {}},
        {"http://u%20v@h/", {}}, {"http://u v@h/", {}}, {"http:\\\\h\\p", {}}, {"http:/h/p", {}},
        {"http:h/p", {}}, {"http:///h///p", {}}, {"http://h/a/../../..", {}}, {"http://h/a/..", {}},
        {"http://h/a/.", {}}, {"http://h/%zz", {}}, {"http://%41.com/", {}}, {"http://a%2Fb/", {}},
        {"http://a%25b/", {}}, {"http://a b/", {}}, {"http://a<b/", {}}, {"http://a^b/", {}},
        {"http://a|b/", {}}, {"http://[::1]/", {}}, {"http://[::]/", {}}, {"http://[1:0:0:2::3:0]/", {}},
        {"http://[1:0::0:0:5]/", {}}, {"http://[0:0:1:0:0:0:0:0]/", {}}, {"http://[::ffff:1.2.3.4]/", {}},
        {"http://[::1.2.3]/", {}}, {"http://[::1.2.3.4.5]/", {}}, {"http://[1::2::3]/", {}},
        {"http://[12345::]/", {}}, {"http://[::1/", {}}, {"http://[:1]/", {}}, {"http://[1:2:3:4:5:6:7:8:9]/", {}},
        {"http://[ABCD:EF01::]:8080/", {}}, {"http://[::01.2.3.4]/", {}}, {"http://127.0.0.1/", {}},
        {"http://0x7f.1/", {}}, {"http://0177.0.0.1/", {}}, {"http://2130706433/", {}}, {"http://4294967296/", {}},
        {"http://4294967295/", {}}, {"http://1.2.3.4.5/", {}}, {"http://1.2.3.256/", {}}, {"http://1.2.65536/", {}},
        {"http://256.1.1/", {}}, {"http://0x/", {}}, {"http://1.2.3.09/", {}}, {"http://1.2.3./", {}},
        {"http://1..2/", {}}, {"http://a.1/", {}}, {"http://1.a/", {}}, {"http://foo.0x4/", {}},
        {"http://bücher.de/", {}}, {"http://例え.テスト/", {}}, {"http://a。b/", {}},
        // Domains that UTS #46 maps, or refuses: U+FFFD (also as what an ill-formed escape
        // decodes to), private use, a space in disguise, a mapped "/", a broken Punycode label.
        {"http://BÜCHER.de/", {}}, {"http://straße.de/", {}}, {"http://a\u00adb/", {}},
        {"http://%ef%bf%bd/", {}}, {"http://\uE000/", {}}, {"http://%e0%80%80/", {}}, {"http://%E0%80%80x/", {}},
        {"http://\xef\xbf\xbd.com/", {}}, {"http://a\u00a0b/", {}}, {"http://a\uff0fb/", {}},
        {"http://xn--zz/", {}}, {"http://xn--bcher-kva.de/", {}}, {"http://\u200b/", {}},
        {"http://\u05d0\u05d1.a/", {}}, {"http://-a-.b--c/", {}}, {"http://" + std::string(100, 'a') + "/", {}},
        {"https://h/?a b'c\"d<e>f", {}}, {"foo://h/?a b'c", {}}, {"https://h/#a b`c<d", {}},
        {"https://h/\xc3\xa4?\xc3\xa4#\xc3\xa4", {}}, {"https://h/\x7f", {}},
        {"file:///C:/x", {}}, {"file:C|/x", {}}, {"file://C|/x", {}}, {"file:///C|/../..", {}},
        {"file://localhost/x", {}}, {"file://LOCALHOST/x", {}}, {"file://h/x", {}}, {"file:/x", {}},
        {"file:x", {}}, {"file:\\\\h\\x", {}}, {"file:", {}}, {"x", "file:///C:/a/b"}, {"/x", "file:///C:/a/b"},
        {"..", "file:///C:/"}, {"//h/x", "file:///a"}, {"?q", "file:///a/b"}, {"C|", "file:///a"},
        {"/C|/x", "file:///a"},
        // Schemes that are not special.
        {"foo:bar", {}}, {"foo:/bar/../baz", {}}, {"foo://h:1/p", {}}, {"foo://h:x/p", {}}, {"foo://[::1]/", {}},
        {"foo://a b/", {}}, {"foo://%41/", {}}, {"foo:", {}}, {"foo://", {}}, {"foo:///x", {}},
        {"foo:/.//x", {}}, {"foo:/..//x", {}}, {"mailto:a@b?x#y", {}}, {"x", "foo:bar"}, {"#y", "foo:bar"},
        {"x", "foo:/a/b"}, {"a+b.c-d:e", {}}, {"1a:b", {}}, {"ws://h/", {}}, {"wss://h:443/", {}},
        {"ftp://h:21/", {}}, {"javascript:alert(1)", {}}, {"data:text/plain,a b", {}},
        // Not URLs at all.
        {"", {}}, {"a", {}}, {"//h", {}}, {"http://", {}}, {"https://", {}}, {"http://a:b@/", {}},
        {"http:// /", {}}, {"/", {}},
    };
    expect_agreement(cases);
}

// Generated over the special schemes, which the downloads use; the other schemes are covered by
// the table above.
TEST(Url, AgreesWithNodeOnGeneratedInputs) {
#ifdef _WIN32
    GTEST_SKIP() << "node, the reference parser, is a program of the Linux host";
#endif
    const std::vector<std::string> schemes = {"http:", "https:", "HtTp:", "file:", "ftp:", "ws:", ""};
    const std::vector<std::string> slashes = {"//", "/", "\\\\", "\\", "", "///", "/\\"};
    const std::vector<std::string> userinfo = {"", "", "", "u@", "u:p@", "a@b@", ":@", "u%3A:p%40@"};
    const std::vector<std::string> hosts = {
        "example.com", "EXAMPLE.COM", "127.0.0.1", "0x7f.1", "[::1]", "[1:0:0:0:0:0:0:1]", "1.2.3",
        "%41b.c", "a..b", "999999999", "0300.0250.0.1", "localhost", "h", "a-b.c_d", "", "x%2ey", "C|", "c:",
        "%ef%bf%bd", "\uE000", "%e0%80%80", "%E0%80%80x", "\uFFFD.h", "B\u00dccher.de", "%C3%BC", "\uFF21",
        "a\u00adb", "\u00a0", "xn--zz", "xn--bcher-kva", "\uFDD0", "\u0080", "a\uFF0Fb",
    };
    const std::vector<std::string> ports = {"", "", ":80", ":443", ":8080", ":", ":0021", ":65536", ":x"};
    const std::vector<std::string> paths = {
        "", "/", "/a/../b", "/./c", "/%2e%2E/d", "\\x\\y", "/a b", "/\xc3\xa4", "/a/b/", "/..",
        "/.", "/{}^`|", "/%41", "/C:/x", "/a//b", "/..\\..\\z",
    };
    const std::vector<std::string> queries = {"", "", "?q=1", "?a b'c", "?", "?#", "?%zz"};
    const std::vector<std::string> fragments = {"", "", "#f", "#a b`c", "#", "#%"};
    const std::vector<std::optional<std::string>> bases = {
        std::nullopt, std::nullopt, "https://cdn.example/g/f/", "http://h:81/a/b?q#f", "file:///C:/d/e",
    };

    std::mt19937 random(20261216);
    auto pick = [&](const auto& v) { return v[random() % v.size()]; };
    std::vector<Case> cases;
    for (int i = 0; i < 3000; ++i) {
        std::string input = pick(schemes) + pick(slashes) + pick(userinfo) + pick(hosts) + pick(ports) +
                            pick(paths) + pick(queries) + pick(fragments);
        cases.push_back({input, pick(bases)});
    }
    expect_agreement(cases);
}

// Encoding a label costs time quadratic in its length; labels past about a thousand code points
// are refused, as the standard's domain-to-ASCII may (Node still takes them, slowly).
TEST(Url, RefusesOverlongLabelsToEncode) {
    std::string label;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
        label += static_cast<char>(0xE0 | (c >> 12));
        label += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        label += static_cast<char>(0x80 | (c & 0x3F));
    }
    EXPECT_FALSE(parse_url("http://" + label + "/").ok());
    EXPECT_FALSE(parse_url("http://" + label + ".example/").ok());
    EXPECT_TRUE(parse_url("http://" + std::string(300000, 'a') + "/").ok()) << "ASCII labels need no encoding";
    EXPECT_TRUE(parse_url("http://" + label.substr(0, 3 * 500) + "/").ok());
}

// The standard's answers where Node 20 gives another; each row must also still differ in Node
// for the reason its departure names, or the departure is stale and should go.
TEST(Url, StandardWhereNodeDeparts) {
    struct Row {
        Case c;
        std::string href;
        bool node_agrees = false;  // it does, but the departure leaves such inputs out all the same
    };
    const std::vector<Row> rows = {
        {{"mailto:/..", {}}, "mailto:/"}, {{"foo://h/..", {}}, "foo://h/"}, {{"foo://h/a/%2e.", {}}, "foo://h/", true},
        {{"file:///h:8080/..", {}}, "file:///"}, {{"file:///c::x/%2e%2E/d", {}}, "file:///d"},
        {{"file:///C:/..", {}}, "file:///C:/", true},
        {{"https://h/a^b", {}}, "https://h/a%5Eb"}, {{"foo://h/^", {}}, "foo://h/%5E"},
        {{"^x", "https://h/d/"}, "https://h/d/%5Ex"},
        {{"http://a.b.c.xn--pokxncvks", {}}, "http://a.b.c.xn--pokxncvks/"}, {{"https://xn--/", {}}, "https://xn--/"},
        {{"file://xn--/p", {}}, "file://xn--/p"}, {{"http://XN--ZZ.Example/", {}}, "http://xn--zz.example/"},
        {{"non-special:opaque  ?hi", {}}, "non-special:opaque %20?hi"}, {{"sc:a b #f", {}}, "sc:a b%20#f"},
    };
    for (const auto& row : rows) EXPECT_EQ(ours(row.c), row.href) << row.c.input;
#ifndef _WIN32  // node, the reference parser, is a program of the Linux host
    std::vector<Case> cases;
    for (const auto& row : rows) cases.push_back(row.c);
    const auto theirs = node_answers(cases);
    ASSERT_EQ(theirs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [c, href, node_agrees] = rows[i];
        if (node_agrees) continue;
        EXPECT_NE(theirs[i], href) << c.input << ": Node now agrees";
        EXPECT_TRUE(departure_for(c, href, theirs[i]))
            << c.input << ": no departure explains Node's " << theirs[i].value_or("(failure)");
    }
#endif
    // Node applies the bidi rule of domain names only to labels holding a right-to-left letter
    // ("אב.1a" passes); the generated hosts hold no such domain.
    for (const char* input : {"http://\u05d0\u05d1.1a/", "http://\u0661.\u05d0/", "http://\u0627.1x/"})
        EXPECT_FALSE(parse_url(input).ok()) << input;
}

TEST(Url, KeepsComponentsApart) {
    auto url = parse_url("HTTPS://User:Pw@Cdn.Example:8443/a/./b/../c?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->host, "cdn.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_FALSE(parse_url("bin/x").ok());
}

}  // namespace
}  // namespace dm
