/*
 * Tests bytes against the URL encode sets, appends a byte as itself or as an uppercase "%XX"
 * escape, and decodes escapes back to bytes. Encoding takes one byte per call, so callers loop
 * over a part's bytes and pick the set that fits that part.
 */
#include "support/percent_encoding.h"

namespace dm {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    // Controls and every byte past "~" belong to all six sets, so no later test needs to handle
    // them.
    if (c < 0x20 || c > 0x7e) return true;
    if (set == EncodeSet::c0_control) return false;
    if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    // The query set stops here and so lacks the fragment set's "`": for "`" with `query` the tests
    // above all miss, and this returns false.
    if (set == EncodeSet::query) return false;
    if (set == EncodeSet::special_query) return c == '\'';
    if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
    if (set == EncodeSet::path) return false;
    return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

void percent_encode(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_encode_set(c, set)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A "%" without two hex digits after it, as in "%zz" or a "%4" at the very end, is copied
        // unchanged.
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace dm
