// Percent-encoding as the WHATWG URL Standard defines it: the encode sets that a URL's parts
// use, and decoding.
//
//   std::string path;
//   for (unsigned char c : segment) percent_encode(path, c, EncodeSet::path);
#pragma once

#include <string>
#include <string_view>

namespace dm {

// Each set holds the one before it (the C0 control set holds C0 controls and bytes past "~").
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c` to `out`, as "%XX" when it is in `set`.
void percent_encode(std::string& out, unsigned char c, EncodeSet set);

// Every "%" followed by two hexadecimal digits becomes that byte; anything else stays.
std::string percent_decode(std::string_view in);

}  // namespace dm
