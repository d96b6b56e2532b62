/*
 * Tracks the head of the current response while curl hands over its header lines. Each status line
 * resets the state, so an interim or redirect head is forgotten as soon as the next one starts.
 * The blank line that ends a head reports completion only for a final head, whose status,
 * Content-Range and Content-Length can then be read through head().
 */
#include "support/response_head.h"

#include <strings.h>

#include <charconv>

namespace dm {
namespace {

long parse_status(std::string_view l) {
    auto space = l.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    // Reads at most three characters after the first space: "HTTP/1.1 206 Partial Content" gives
    // 206, and a non-digit among them gives 0.
    for (std::size_t i = space + 1; i < l.size() && i < space + 4; ++i) {
        if (l[i] < '0' || l[i] > '9') return 0;
        status = status * 10 + (l[i] - '0');
    }
    return status;
}

std::string trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return std::string(v);
}

std::optional<std::uint64_t> parse_length(const std::string& v) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // A signed, empty, overflowing or partly numeric value such as "12abc" leaves the length
    // unknown.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

bool ResponseHeadReader::line(std::string_view l) {
    if (l.starts_with("HTTP/")) {
        m_status = parse_status(l);
        m_location = false;
        m_done = false;
        m_content_range.reset();
        m_content_length.reset();
        return false;
    }
    if (l == "\r\n" || l == "\n") {
        if (m_status >= 100 && m_status < 200) return false;
        // curl follows this one: a further head comes, or the transfer fails.
        if (m_status >= 300 && m_status < 400 && m_location) return false;
        m_done = true;
        return true;
    }
    // Any Location header is noted, but it only counts at the blank line of a 3xx head.
    if (l.size() > 9 && strncasecmp(l.data(), "location:", 9) == 0) m_location = true;
    constexpr std::string_view range_name = "content-range:";
    if (l.size() > range_name.size() && strncasecmp(l.data(), range_name.data(), range_name.size()) == 0)
        m_content_range = trimmed(l.substr(range_name.size()));
    constexpr std::string_view length_name = "content-length:";
    if (l.size() > length_name.size() && strncasecmp(l.data(), length_name.data(), length_name.size()) == 0)
        m_content_length = parse_length(trimmed(l.substr(length_name.size())));
    return false;
}

}  // namespace dm
