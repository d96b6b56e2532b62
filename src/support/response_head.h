// The final response's head of one transfer, read from the header lines curl hands over one by
// one: interim (1xx) heads and followed redirects go by, and only the last head counts.
//
//   ResponseHeadReader head;
//   if (head.line(l)) sink.head(head.head());  // the final head is complete
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dm {

// The final response's head, as a transfer's sink sees it.
struct ResponseHead {
    long status = 0;
    std::optional<std::string> content_range;  // the Content-Range header's value, when sent
    std::optional<std::uint64_t> content_length;  // the declared body length, when sent as digits
};

class ResponseHeadReader {
public:
    // Feeds one header line, its line end included; true when it ends the final response's head.
    bool line(std::string_view l);
    bool done() const { return m_done; }
    long status() const { return m_status; }
    ResponseHead head() const { return {m_status, m_content_range, m_content_length}; }

private:
    long m_status = 0;
    bool m_location = false;
    bool m_done = false;
    std::optional<std::string> m_content_range;
    std::optional<std::uint64_t> m_content_length;
};

}  // namespace dm
