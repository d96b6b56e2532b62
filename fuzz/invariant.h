// What a fuzz target asserts besides "no crash": a broken invariant prints what broke and
// aborts, which libFuzzer reports as a crash and keeps the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether `text` holds what reads as a surrogate escape (\uD800 to \uDFFF, any letter case),
// inside a string or not: where the launcher reads a lone one as U+FFFD, nlohmann-json's
// verdict on such a text is no oracle.
inline bool has_surrogate_escape(std::string_view text) {
    for (std::size_t i = 0; i + 3 < text.size(); ++i) {
        const char d = text[i + 3];
        if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] | 0x20) == 'd' &&
            ((d >= '8' && d <= '9') || ((d | 0x20) >= 'a' && (d | 0x20) <= 'f')))
            return true;
    }
    return false;
}
