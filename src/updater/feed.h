// The launcher's update feed (docs/update-feed.md): a JSON object naming the newest launcher's
// version, its notes and date, and per platform the artifact's address and its minisign
// signature. Read strictly; a pure function over the feed's bytes.
//
//   auto feed = parse_feed(body, "linux-x86_64");
//   if (feed && compare(feed->semver, current) > 0) offer(feed->artifact);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/semver.h"
#include "updater/minisign.h"

namespace dm {

// This build's platform key in the feed.
#if defined(__x86_64__)
inline constexpr std::string_view update_platform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view update_platform = "linux-aarch64";
#else
#error "no update platform key for this processor"
#endif

// The largest feed read; a real one is a few hundred bytes.
inline constexpr std::size_t max_feed_bytes = 64 * 1024;

struct FeedArtifact {
    std::string url;        // absolute http or https address
    std::string signature;  // the text of the minisign signature file
    MinisignSignature parsed;
};

struct Feed {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339 date and time
    FeedArtifact artifact;                // the entry of the platform asked for
};

[[nodiscard]] Result<Feed> parse_feed(std::string_view body, std::string_view platform);

// True for an RFC 3339 "date-time" such as 2026-12-16T10:00:00Z or 2026-12-16T10:00:00.5+03:00.
bool is_rfc3339_date_time(std::string_view text);

// Whether the trusted comment names exactly this version and this platform among its words.
bool trusted_comment_names(std::string_view comment, std::string_view version, std::string_view platform);

}  // namespace dm
