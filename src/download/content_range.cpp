/*
 * Parses a Content-Range value by hand, accepting only plain decimal digits, and checks that it
 * resumes a file exactly at the expected offset.
 */
#include "download/content_range.h"

#include <string_view>

namespace dm {

bool continues_exactly(const std::optional<std::string>& content_range, std::uint64_t offset, std::uint64_t size) {
    if (!content_range) return false;
    std::string_view v = *content_range;
    if (!v.starts_with("bytes ")) return false;
    v.remove_prefix(6);
    auto number = [&v](std::uint64_t& out) {
        if (v.empty() || v[0] < '0' || v[0] > '9') return false;
        out = 0;
        while (!v.empty() && v[0] >= '0' && v[0] <= '9') {
            // A digit run past 64 bits fails the whole header instead of wrapping.
            if (__builtin_mul_overflow(out, 10, &out) || __builtin_add_overflow(out, v[0] - '0', &out)) return false;
            v.remove_prefix(1);
        }
        return true;
    };
    std::uint64_t first = 0, last = 0, complete = 0;
    if (!number(first) || !v.starts_with('-')) return false;
    v.remove_prefix(1);
    if (!number(last) || !v.starts_with('/')) return false;
    v.remove_prefix(1);
    const bool complete_ok = v == "*" || (number(complete) && v.empty() && complete == size);
    return complete_ok && first == offset && last + 1 == size;
}

}  // namespace dm
