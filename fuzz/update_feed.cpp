// The update feed on any bytes. A feed it takes is JSON that nlohmann-json reads to the same
// version, notes, date, address and signature; its version is a semantic version that reads back
// to the same text; its address is an absolute http or https one whose href re-reads the same;
// its signature reads on its own as the feed read it; and the feed written back reads the same,
// or is refused when it passes the feed's size limit.
// Whether the signature's trusted comment names the version and the platform is checked against
// a search for each as a whole word.
#include <nlohmann/json.hpp>

#include "invariant.h"
#include "support/url.h"
#include "support/utf8.h"
#include "updater/feed.h"

namespace {

std::string version_text(const dm::SemVer& v) {
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) text += "-" + v.pre;
    if (!v.build.empty()) text += "+" + v.build;
    return text;
}

std::string written(const dm::Feed& feed) {
    nlohmann::json entry = {{"url", feed.artifact.url}, {"signature", feed.artifact.signature}};
    nlohmann::json out = {{"version", feed.version},
                          {"platforms", {{"windows-x86_64", entry}, {std::string(dm::update_platform), entry}}}};
    if (feed.notes) out["notes"] = *feed.notes;
    out["pub_date"] = feed.pub_date ? nlohmann::json(*feed.pub_date) : nlohmann::json(nullptr);
    return out.dump();
}

// `word` occurs in `text` between blanks (space, tab) or the ends.
bool has_word(std::string_view text, std::string_view word) {
    const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || blank(at - 1)) && (end == text.size() || blank(end))) return true;
    }
    return false;
}

bool same(const dm::Feed& a, const dm::Feed& b) {
    return a.version == b.version && dm::compare(a.semver, b.semver) == 0 && a.semver.build == b.semver.build &&
           a.notes == b.notes && a.pub_date == b.pub_date && a.artifact.url == b.artifact.url &&
           a.artifact.signature == b.artifact.signature &&
           a.artifact.parsed.trusted_comment == b.artifact.parsed.trusted_comment &&
           a.artifact.parsed.signature == b.artifact.parsed.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz_text(data, size);
    auto feed = dm::parse_feed(body, dm::update_platform);
    if (!feed) return 0;

    FUZZ_CHECK(dm::is_valid_utf8(feed->version) && dm::is_valid_utf8(feed->artifact.signature));
    FUZZ_CHECK(!feed->notes || dm::is_valid_utf8(*feed->notes));
    FUZZ_CHECK(!feed->pub_date || dm::is_rfc3339_date_time(*feed->pub_date));
    FUZZ_CHECK(version_text(feed->semver) == feed->version);

    auto url = dm::parse_url(feed->artifact.url);
    FUZZ_CHECK(url && (url->scheme == "https" || url->scheme == "http") && url->host && !url->host->empty());
    FUZZ_CHECK(url->href() == feed->artifact.url);

    auto signature = dm::parse_signature(feed->artifact.signature);
    FUZZ_CHECK(signature && signature->trusted_comment == feed->artifact.parsed.trusted_comment &&
               signature->signature == feed->artifact.parsed.signature);

    // nlohmann-json's reading of the same text.
    FUZZ_CHECK(nlohmann::json::accept(body));
    const auto json = nlohmann::json::parse(body);
    FUZZ_CHECK(json.is_object() && json.value("version", nlohmann::json()) == feed->version);
    const auto notes = json.value("notes", nlohmann::json()), date = json.value("pub_date", nlohmann::json());
    FUZZ_CHECK(feed->notes ? notes == *feed->notes : notes.is_null());
    FUZZ_CHECK(feed->pub_date ? date == *feed->pub_date : date.is_null());
    const auto& entry = json.at("platforms").at(std::string(dm::update_platform));
    FUZZ_CHECK(entry.at("signature") == feed->artifact.signature);
    const auto given = dm::parse_url(entry.at("url").get<std::string>());
    FUZZ_CHECK(given && given->href() == feed->artifact.url);

    const auto& comment = feed->artifact.parsed.trusted_comment;
    const std::string platform(dm::update_platform);
    FUZZ_CHECK(dm::trusted_comment_names(comment, feed->version, platform) ==
               (has_word(comment, feed->version) && has_word(comment, platform)));
    FUZZ_CHECK(dm::trusted_comment_names(comment + " " + feed->version + "\t" + platform, feed->version, platform));

    // The feed written back holds the entry twice; over the size limit it is refused instead.
    const std::string back = written(*feed);
    auto again = dm::parse_feed(back, dm::update_platform);
    if (back.size() > dm::max_feed_bytes) {
        FUZZ_CHECK(!again);
        return 0;
    }
    FUZZ_CHECK(again && same(*again, *feed));
    return 0;
}
