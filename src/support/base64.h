// Standard Base64 with padding (RFC 4648, section 4), the form our files, the keyring and the
// update key are written in.
//     std::string text = encode_base64(bytes);
//     std::optional<std::string> back = decode_base64(text);  // == bytes
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dm {

std::string encode_base64(std::string_view bytes);

// The bytes, when the whole text is padded standard Base64: the alphabet and '=' only, no
// whitespace, nothing after the padding. Else nothing.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace dm
