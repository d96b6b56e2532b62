// The UTF-8 helpers on any bytes, against a decoder written here from the definition (a
// sequence is valid when it decodes to a scalar value in its shortest form): validation agrees,
// repair yields valid text that leaves valid text alone, trimming gives a part of the input that
// trims to itself, and lower-casing yields valid text.
#include "invariant.h"
#include "support/utf8.h"

namespace {

// Length of the valid sequence at `i`, or 0.
std::size_t valid_at(std::string_view s, std::size_t i) {
    const unsigned char lead = s[i];
    std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return 0;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = s[i + k];
        if (b >> 6 != 2) return 0;
        value = value << 6 | (b & 0x3F);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

bool reference_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = valid_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    const bool valid = dm::is_valid_utf8(text);
    FUZZ_CHECK(valid == reference_valid(text));

    const std::string repaired = dm::to_valid_utf8(text);
    FUZZ_CHECK(dm::is_valid_utf8(repaired));
    FUZZ_CHECK(!valid || repaired == text);
    FUZZ_CHECK(repaired.size() <= 3 * text.size());

    const std::string_view trimmed = dm::trim_white_space(text);
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    FUZZ_CHECK(dm::trim_white_space(trimmed) == trimmed);

    const std::string lower = dm::to_lower(text);
    FUZZ_CHECK(dm::is_valid_utf8(lower));
    FUZZ_CHECK(dm::to_lower(repaired) == lower);
    return 0;
}
