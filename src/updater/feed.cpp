/*
 * Reads a JSON update feed for one platform. parse_feed builds a strict::Record whose fields write
 * into a Feed, with Platforms picking out only the named platform's entry. It then checks what the
 * record cannot: the types of notes and pub_date, the RFC 3339 form of pub_date, the version as
 * semver, that the platform was listed, that the address is absolute http or https, and that the
 * signature parses. is_rfc3339_date_time and trusted_comment_names are stateless text checks.
 */
#include "updater/feed.h"

#include <cctype>

#include "support/strict_json.h"
#include "support/url.h"

namespace dm {
namespace {

// The "platforms" object: only the entry of `platform` is read, every other one is skipped.
class Platforms : public strict::Value, public strict::Container {
public:
    // found is held by reference, so the caller's flag must outlive this object; the entry record
    // writes url and signature into out.
    Platforms(std::string_view platform, FeedArtifact& out, bool& found)
        : m_platform(platform), m_found(found),
          m_entry(strict::Record(strict::Forms::object)
                      .field("url", strict::text(out.url))
                      .field("signature", strict::text(out.signature))) {}

    Result<strict::Container*> open(strict::Shape shape) override {
        // Any shape but an object is refused, with expected() naming what was wanted.
        if (shape != strict::Shape::object) return fail("expected " + expected());
        return static_cast<strict::Container*>(this);
    }
    Result<strict::Value*> member(const std::string& key) override {
        // Every other key gets a null value pointer, which is how the class skips those entries.
        if (key != m_platform) return static_cast<strict::Value*>(nullptr);
        // A repeated platform key fails instead of the later entry overwriting the first.
        if (m_found) return fail("the platform " + key + " is listed twice");
        m_found = true;
        return static_cast<strict::Value*>(&m_entry);
    }
    std::string expected() const override { return "an object of platforms"; }

private:
    std::string m_platform;
    bool& m_found;
    strict::Record m_entry;
};

bool digits(std::string_view s, std::size_t from, std::size_t count) {
    // Fails when the span runs past the end, which also keeps number's unchecked reads inside s.
    if (from + count > s.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Callers check the same span with digits first.
int number(std::string_view s, std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS
    if (!(digits(t, 0, 4) && t.size() > 19 && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2) &&
          (t[10] == 'T' || t[10] == 't') && digits(t, 11, 2) && t[13] == ':' && digits(t, 14, 2) && t[16] == ':' &&
          digits(t, 17, 2)))
        return false;
    // Days are only checked against 1..31 for every month; seconds may be 60, for a leap second.
    const int month = number(t, 5, 2), day = number(t, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (number(t, 11, 2) > 23 || number(t, 14, 2) > 59 || number(t, 17, 2) > 60) return false;
    std::size_t i = 19;
    // t[19] is in range because the check above needs more than 19 characters; a '.' must be
    // followed by at least one digit.
    if (t[i] == '.') {
        std::size_t start = ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i == start) return false;
    }
    // A 'Z' must be the last character.
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) return i + 1 == t.size();
    // Otherwise the text must end with an offset of exactly six characters, "+HH:MM" or "-HH:MM";
    // without a fraction that makes the length 25.
    return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(t, i + 1, 2) && t[i + 3] == ':' &&
           digits(t, i + 4, 2) && number(t, i + 1, 2) <= 23 && number(t, i + 4, 2) <= 59;
}

// Splits on spaces and tabs and compares whole words, so "1.2.30" does not count as version
// "1.2.3"; both the version and the platform must appear.
bool trusted_comment_names(std::string_view comment, std::string_view version, std::string_view platform) {
    bool has_version = false, has_platform = false;
    std::size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
        std::string_view word = comment.substr(start, i - start);
        has_version = has_version || word == version;
        has_platform = has_platform || word == platform;
    }
    return has_version && has_platform;
}

Result<Feed> parse_feed(std::string_view body, std::string_view platform) {
    // The size limit is checked before any parsing.
    if (body.size() > max_feed_bytes) return fail("the update feed is too large");
    Feed feed;
    bool found = false;
    // A default json is null, so both an absent field and an explicit null leave is_null() true;
    // the types are checked after reading.
    nlohmann::json notes_value, date_value;
    auto record = strict::Record(strict::Forms::object)
                      .field("version", strict::text(feed.version))
                      .optional("notes", strict::any(notes_value))
                      .optional("pub_date", strict::any(date_value))
                      .field("platforms", std::make_unique<Platforms>(platform, feed.artifact, found));
    if (auto read = strict::read(body, record); !read) return fail("malformed update feed: " + read.error());
    // notes and pub_date may be null or absent: the feed then gives none.
    if (!notes_value.is_null()) {
        if (!notes_value.is_string()) return fail("malformed update feed: notes is not a text");
        feed.notes = notes_value.get<std::string>();
    }
    if (!date_value.is_null()) {
        if (!date_value.is_string() || !is_rfc3339_date_time(date_value.get<std::string>()))
            return fail("malformed update feed: pub_date is not an RFC 3339 date and time");
        feed.pub_date = date_value.get<std::string>();
    }
    auto semver = parse_semver(feed.version);
    if (!semver) return fail("malformed update feed: " + semver.error());
    feed.semver = std::move(*semver);
    // This is checked after the version, so a malformed version is reported first, even for a feed
    // that lacks this platform.
    if (!found) return fail("the update feed lists no launcher for " + std::string(platform));

    auto url = parse_url(feed.artifact.url);
    // The address is parsed without a base, so a relative address fails, and so does an empty
    // host.
    if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host || url->host->empty())
        return fail("the update's address is not an absolute http or https address: " + feed.artifact.url);
    // The stored address is replaced by href's serialisation of the parsed URL.
    feed.artifact.url = url->href();
    auto sig = parse_signature(feed.artifact.signature);
    if (!sig) return fail("the update's signature cannot be read: " + sig.error());
    feed.artifact.parsed = std::move(*sig);
    return feed;
}

}  // namespace dm
