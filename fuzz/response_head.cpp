// The response head reader on any header lines (the input cut at each "\n", which stays on its
// line, as curl hands them over). What it reports for the final head depends on that head's own
// lines alone, whatever interim or redirect heads came first; header names match in any letter
// case; a reported Content-Range is the last such line's value without its blanks and line end, a
// Content-Length the last such line's value when it is all digits. Then a head made from the input
// (a status, a Content-Range, a Content-Length, after a 100 Continue and a redirect that curl
// follows) reads as made.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "invariant.h"
#include "support/response_head.h"

namespace {

bool same(const dm::ResponseHead& a, const dm::ResponseHead& b) {
    return a.status == b.status && a.content_range == b.content_range && a.content_length == b.content_length;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto n = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Feeds `lines`; the head when the last line completes the final one.
std::optional<dm::ResponseHead> read(const std::vector<std::string>& lines) {
    dm::ResponseHeadReader reader;
    bool done = false;
    for (const auto& l : lines) {
        done = reader.line(l);
        FUZZ_CHECK(done == reader.done());
    }
    if (!done) return std::nullopt;
    return reader.head();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The line with its header name in upper case; as it stands when that would make it a status line.
std::string upper_name(std::string_view line) {
    std::string out(line);
    const auto colon = out.find(':');
    if (colon == std::string::npos) return out;
    for (std::size_t i = 0; i < colon; ++i)
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out.starts_with("HTTP/") ? std::string(line) : out;
}

// The value of a header line of `name` (lower case, with its colon), as sent.
std::optional<std::string_view> value_of(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || lower(line.substr(0, name.size())) != name) return std::nullopt;
    return line.substr(name.size());
}

void any_lines(std::string_view text) {
    const auto given = lines_of(text);
    std::vector<std::string> lines(given.begin(), given.end());
    dm::ResponseHeadReader reader;
    std::size_t last_status = lines.size();  // the last "HTTP/" line before the head completed
    std::optional<dm::ResponseHead> head;
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines.size() && !head; ++i) {
        if (lines[i].starts_with("HTTP/")) last_status = i;
        if (reader.line(lines[i])) {
            head = reader.head();
            end = i + 1;
        }
    }
    if (!head) return;
    FUZZ_CHECK(reader.done());
    FUZZ_CHECK(head->status >= 0 && head->status <= 999);

    // The final head's own lines give the same head on a fresh reader, with names in upper case too.
    const std::size_t from = last_status < end ? last_status : 0;
    std::vector<std::string> own(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(end));
    auto again = read(own);
    FUZZ_CHECK(again && same(*again, *head));
    std::vector<std::string> shouted;
    for (const auto& l : own) shouted.push_back(l.starts_with("HTTP/") ? l : upper_name(l));
    again = read(shouted);
    FUZZ_CHECK(again && same(*again, *head));

    std::optional<std::string_view> range, length;
    for (const auto& l : own) {
        if (auto v = value_of(l, "content-range:")) range = v;
        if (auto v = value_of(l, "content-length:")) length = v;
    }
    FUZZ_CHECK(range.has_value() == head->content_range.has_value());
    if (range) {
        const auto& r = *head->content_range;
        FUZZ_CHECK(range->find(r) != std::string_view::npos);
        FUZZ_CHECK(r.empty() || (!is_blank(r.front()) && !is_blank(r.back()) && r.back() != '\r' && r.back() != '\n'));
    }
    if (!length) {
        FUZZ_CHECK(!head->content_length);
    } else {
        std::string_view v = *length;
        while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
        while (!v.empty() && (is_blank(v.back()) || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
        const bool digits = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::uint64_t n = 0;
        const bool fits = digits && std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc();
        FUZZ_CHECK(fits == head->content_length.has_value());
        FUZZ_CHECK(!fits || *head->content_length == n);
    }
}

// A well-formed exchange's heads, drawn from the input.
void made_head(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string end = in.ConsumeBool() ? "\r\n" : "\n";
    const std::string version = in.PickValueInArray({"HTTP/1.0", "HTTP/1.1", "HTTP/2"});
    // Neither interim nor a redirect that curl follows.
    long status = in.ConsumeIntegralInRange<long>(200, 599);
    const bool location = in.ConsumeBool();
    if (location && status >= 300 && status < 400) status = 200;
    std::optional<std::string> range;
    if (in.ConsumeBool()) {
        range = "bytes " + std::to_string(in.ConsumeIntegral<std::uint64_t>()) + "-" +
                std::to_string(in.ConsumeIntegral<std::uint64_t>()) + "/" +
                (in.ConsumeBool() ? "*" : std::to_string(in.ConsumeIntegral<std::uint64_t>()));
    }
    std::optional<std::uint64_t> length;
    if (in.ConsumeBool()) length = in.ConsumeIntegral<std::uint64_t>();
    // Any other header of printable text; never one of the three read.
    std::string other = "X-" + in.ConsumeRandomLengthString(64);
    std::erase_if(other, [](char c) { return c < 0x20 || c == 0x7f || c == ':'; });

    std::vector<std::string> lines;
    if (in.ConsumeBool()) {
        lines.push_back(version + " 100 Continue" + end);
        lines.push_back(end);
    }
    if (in.ConsumeBool()) {
        lines.push_back(version + " 302 Found" + end);
        lines.push_back("Location: /elsewhere" + end);
        lines.push_back("Content-Length: 7" + end);
        lines.push_back(end);
    }
    lines.push_back(version + " " + std::to_string(status) + (in.ConsumeBool() ? " Reason" : "") + end);
    const std::string gap = in.ConsumeBool() ? " " : (in.ConsumeBool() ? "\t" : "");
    if (location) lines.push_back("location:" + gap + "/next" + end);
    if (range) lines.push_back((in.ConsumeBool() ? "Content-Range:" : "content-range:") + gap + *range + gap + end);
    lines.push_back(other + ": " + in.ConsumeRandomLengthString(32) + end);
    if (length) lines.push_back("Content-Length:" + gap + std::to_string(*length) + gap + end);
    lines.push_back(end);
    // Line ends drawn into a value would end the head early.
    std::vector<std::string> clean;
    for (auto& l : lines) {
        std::string body = l.substr(0, l.size() - end.size());
        std::erase_if(body, [](char c) { return c == '\n' || c == '\r'; });
        clean.push_back(body + end);
    }
    auto head = read(clean);
    FUZZ_CHECK(head && head->status == status && head->content_range == range && head->content_length == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    any_lines(fuzz_text(data, size));
    made_head(data, size);
    return 0;
}
