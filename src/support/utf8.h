// UTF-8 text helpers: validation, the lossy repair that turns what is not valid Unicode into
// U+FFFD, trimming by the Unicode White_Space property and Unicode lower-casing.
//
//   std::string_view path = trim_white_space(argument);
//   bool client = to_lower(to_valid_utf8(name)) == "tkclient_nourl.exe";
#pragma once

#include <string>
#include <string_view>

namespace dm {

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of one code point; a surrogate gets its three bytes, which is not
// well-formed UTF-8 and is for callers that want it kept visibly broken.
void append_utf8(std::string& out, char32_t c);

// Each ill-formed sequence becomes one U+FFFD per maximal ill-formed subpart (the Unicode
// Standard's recommended practice), so "\xE2\x82" gives one replacement and "\xFF\xFF" two.
std::string to_valid_utf8(std::string_view text);

// Removes from both ends every character with the Unicode White_Space property (U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000);
// nothing inside changes.
std::string_view trim_white_space(std::string_view text);

// The Unicode full lower-case mapping of valid UTF-8 text, "İ" giving "i̇" among them; the final
// sigma, the one mapping that depends on context, maps to σ like any other sigma. Ill-formed
// bytes become U+FFFD first.
std::string to_lower(std::string_view text);

}  // namespace dm
