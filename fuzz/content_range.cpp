// The Content-Range check on any header value, for a partial file drawn from the input (the first
// 16 bytes: the file's size and how far it got, below its size). It takes a value exactly when the
// value is "bytes FIRST-LAST/COMPLETE" whose FIRST is where the file stopped, LAST its last byte
// and COMPLETE its size or "*", numbers in any count of leading zeros; the exact range written
// for that file is taken, and with any of its numbers one off it is not.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>

#include "download/content_range.h"
#include "invariant.h"

namespace {

bool is_digits(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits that stand for `n`, leading zeros allowed.
bool names(std::string_view digits, std::uint64_t n) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return is_digits(digits) && digits == std::to_string(n);
}

bool expected(std::string_view v, std::uint64_t offset, std::uint64_t size) {
    if (!v.starts_with("bytes ")) return false;
    v.remove_prefix(6);
    const auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    const auto first = v.substr(0, dash), last = v.substr(dash + 1, slash - dash - 1), complete = v.substr(slash + 1);
    return names(first, offset) && names(last, size - 1) && (complete == "*" || names(complete, size));
}

std::string range(std::uint64_t first, std::uint64_t last, std::optional<std::uint64_t> complete) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           (complete ? std::to_string(*complete) : "*");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, std::min<std::size_t>(size, 16));
    std::uint64_t file_size = in.ConsumeIntegralInRange<std::uint64_t>(2, UINT64_MAX);
    if (in.ConsumeBool()) file_size = in.ConsumeIntegralInRange<std::uint64_t>(2, 1 << 20);
    const std::uint64_t offset = in.ConsumeIntegralInRange<std::uint64_t>(1, file_size - 1);
    const std::string value(fuzz_text(data, size).substr(std::min<std::size_t>(size, 16)));

    FUZZ_CHECK(dm::continues_exactly(value, offset, file_size) == expected(value, offset, file_size));
    FUZZ_CHECK(!dm::continues_exactly(std::nullopt, offset, file_size));

    const auto last = file_size - 1;
    for (const std::optional<std::uint64_t> complete : {std::optional<std::uint64_t>(file_size), std::optional<std::uint64_t>()}) {
        FUZZ_CHECK(dm::continues_exactly(range(offset, last, complete), offset, file_size));
        FUZZ_CHECK(!dm::continues_exactly(range(offset - 1, last, complete), offset, file_size));
        FUZZ_CHECK(!dm::continues_exactly(range(offset + 1, last, complete), offset, file_size));
        FUZZ_CHECK(!dm::continues_exactly(range(offset, last - 1, complete), offset, file_size));
        if (last < UINT64_MAX) FUZZ_CHECK(!dm::continues_exactly(range(offset, last + 1, complete), offset, file_size));
    }
    FUZZ_CHECK(!dm::continues_exactly(range(offset, last, file_size - 1), offset, file_size));
    if (file_size < UINT64_MAX) FUZZ_CHECK(!dm::continues_exactly(range(offset, last, file_size + 1), offset, file_size));
    return 0;
}
