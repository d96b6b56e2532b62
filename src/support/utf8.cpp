/*
 * Every public function walks its text with decode and advances by the length decode reports. An
 * ill-formed run is therefore consumed as its maximal subpart and never swallows the valid
 * character after it. Lower-casing maps one code point at a time through simple_lower, which uses
 * ICU on Windows and the C library's C.UTF-8 locale elsewhere.
 */
#include "support/utf8.h"

#include <clocale>
#include <cstdint>
#include <cwctype>

#include <locale.h>

#ifdef _WIN32
#include <unicode/uchar.h>
#endif

namespace dm {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The defaults are what an unusable lead byte gets: one replacement for one byte.
struct Decoded {
    char32_t code_point = replacement;
    std::size_t length = 1;  // for an ill-formed sequence, its maximal subpart
    bool valid = false;
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// One character at `text[i]`, by the table of well-formed byte sequences of the Unicode Standard.
Decoded decode(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    // Only the second byte is narrowed: E0 needs A0..BF and F0 needs 90..BF to exclude overlong
    // forms, ED needs 80..9F to exclude surrogates, and F4 needs 80..8F to stay at or below
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t value = 0;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
        value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // Bytes 80..C1 and F5..FF never start a character.
        return {};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // When the text ends mid-sequence, the k bytes read so far form the subpart, so a trailing
        // "\xE2\x82" is one replacement of length 2.
        if (i + k >= text.size()) return {replacement, k, false};
        unsigned char b = byte(k);
        bool fits = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        // The byte that does not fit is not consumed: in "\xE2A" the E2 alone becomes U+FFFD, and
        // 'A' is decoded next.
        if (!fits) return {replacement, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need + 1, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

#ifdef _WIN32
// Windows' C library has no UTF-8 locale of that kind, and its wide characters stop at U+FFFF:
// ICU's tables give the same simple mappings there.
char32_t simple_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}
#else
// The C library's Unicode tables give the simple mappings; made once, never freed.
locale_t unicode_ctype() {
    static locale_t ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return ctype;
}

char32_t simple_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    locale_t ctype = unicode_ctype();
    // Without the locale, non-ASCII characters pass through unchanged.
    if (!ctype) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), ctype));
}
#endif

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    // Valid input is copied as it is, skipping the decode-and-append pass.
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (d.valid) {
            out.append(text.substr(i, d.length));
        } else {
            append_utf8(out, replacement);
        }
        i += d.length;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    // begin stays at text.size() until some non-white-space character appears, and end follows the
    // last such character; ill-formed bytes count as non-white-space, so they are kept.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (!(d.valid && is_white_space(d.code_point))) {
            if (begin == text.size()) begin = i;
            end = i + d.length;
        }
        i += d.length;
    }
    // If the text is empty or all white space, the result is an empty view at its end.
    if (begin == text.size()) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        i += d.length;
        if (d.code_point == 0x130) {
            // The one unconditional full mapping longer than one character.
            append_utf8(out, U'i');
            append_utf8(out, 0x307);
        } else {
            append_utf8(out, simple_lower(d.code_point));
        }
    }
    return out;
}

}  // namespace dm
