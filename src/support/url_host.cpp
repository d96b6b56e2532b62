/*
 * Turns a host's text into its serialisation along three paths chosen by parse_host. A bracketed
 * input goes through Ipv6Reader and serialise_ipv6. An opaque host is checked byte by byte and
 * percent-encoded. Any other host is percent-decoded, mapped to ASCII by domain_to_ascii and
 * checked against the forbidden domain characters; when its last label is a number, parse_ipv4
 * rereads it as dotted decimal. The only shared state is the ICU object that domain_to_ascii makes
 * on the first non-ASCII name and keeps afterwards.
 */
#include "support/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <unicode/uidna.h>

#include "support/percent_encoding.h"
#include "support/utf8.h"

namespace dm {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful after is_hex: OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so 'B' and 'b' both give
// 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool forbidden_host(unsigned char c) {
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Domains refuse C0 controls, '%' and DEL as well, so "a%25b" passes as an opaque host but fails
// as a domain once decoded to "a%b".
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- domains ----

// UTS #46 with the options of the standard's domain-to-ASCII (beStrict false), by ICU, as the
// web engines do it. ICU flags label and name lengths and hyphen places too; with beStrict
// false those are no errors. Ill-formed UTF-8 becomes U+FFFD first, which UTS #46 disallows.
//
// A name that is ASCII already is only lowercased: where UTS #46 would refuse it (an "xn--"
// label that is no valid Punycode, or one that decodes to a label it disallows), the standard
// takes the lowercased name instead, since real sites use such names; and where UTS #46 takes
// it, lowercasing is all it does. ICU has no option for that, so the step is ours.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // An empty name has no ASCII form, so parse_host reports an invalid host.
    if (domain.empty()) return std::nullopt;
    if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(domain);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    // The ICU object is made on the first non-ASCII name and shared by every later call; if ICU
    // cannot open it, the pointer stays null and every non-ASCII name fails at the check below.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    // These are the flags that beStrict false tolerates, masked out of info.errors below; any
    // other flag refuses the name.
    constexpr std::uint32_t not_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (!idna) return std::nullopt;
    const std::string input = to_valid_utf8(domain);
    // Bounds the input so the int32_t casts of both the input size and the buffer size (input plus
    // 64) stay in range.
    if (input.size() > INT32_MAX / 4) return std::nullopt;
    // On the first attempt ICU writes at most out.size() bytes; if that is too few, it returns the
    // length it needs with U_BUFFER_OVERFLOW_ERROR, and the second attempt uses that length.
    std::string out(input.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()),
                                                           out.data(), static_cast<std::int32_t>(out.size()), &info,
                                                           &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            // A second overflow is not retried: attempt is then 1, so the failure check below
            // returns nullopt.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // ICU refuses labels too long to encode (over a thousand code points), which keeps the
        // encoding's cost, quadratic in a label's length, small.
        if (U_FAILURE(status) || (info.errors & ~not_errors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        // An empty or non-ASCII result is refused too, so both paths hand the caller ASCII text
        // only.
        if (out.empty() || !std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// ---- IPv4 ----

// The standard's IPv4 number parser; values past 2^32 are clamped, which fails them later.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
    // An empty part is no number, which is how "1..2" fails in parse_ipv4.
    if (in.empty()) return std::nullopt;
    // The prefix picks the radix: "0x1F" reads as 31, "017" as octal 15, and a lone "0" stays
    // decimal; a bare "0x" leaves nothing and counts as 0.
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    if (in.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : in) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        value = value * radix + d;
        // Clamping at 2^40 keeps value*16 far below the uint64_t limit however many digits follow,
        // and a clamped value still fails parse_ipv4's range checks.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and "" gives one empty part, so the vector
// always has an element.
std::vector<std::string_view> split_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = in.find('.', start);
        parts.push_back(in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// "example.com" does not end in a number, while "a.1", "a.0x" and "a.1." do; "a.1a" does not,
// because "1a" is no number in any radix.
bool ends_in_number(std::string_view in) {
    auto parts = split_dots(in);
    // One trailing dot is ignored unless it is the whole input.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 255);
        if (shift) out += '.';
    }
    return out;
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the standard's IPv6 parser's input one code point at a time.
class Ipv6Reader {
public:
    explicit Ipv6Reader(std::string_view in) : m_in(in) {}

    std::optional<Ipv6> read() {
        // A leading ':' is accepted only as "::"; m_piece then moves to 1, leaving piece 0 zero.
        if (at(0) == ':') {
            if (at(1) != ':') return std::nullopt;
            m_p += 2;
            m_compress = ++m_piece;
        }
        while (at(0) != eof) {
            if (m_piece == 8) return std::nullopt;
            if (at(0) == ':') {
                // A second "::" fails; reaching here means the previous piece was followed by
                // "::".
                if (m_compress != -1) return std::nullopt;
                ++m_p;
                m_compress = ++m_piece;
                continue;
            }
            int value = 0, length = 0;
            // Takes at most four hex digits per piece; a fifth is neither '.', ':' nor the end, so
            // it fails below.
            while (length < 4 && is_hex(at(0))) {
                value = value * 16 + hex_value(at(0));
                ++m_p, ++length;
            }
            if (at(0) == '.') {
                if (length == 0) return std::nullopt;
                // Rewinds to reread the same digits in decimal as the first part of an IPv4 tail,
                // which needs two free pieces, so m_piece must be at most 6.
                m_p -= length;
                if (m_piece > 6 || !read_ipv4_tail()) return std::nullopt;
                break;
            }
            if (at(0) == ':') {
                ++m_p;
                if (at(0) == eof) return std::nullopt;
            } else if (at(0) != eof) {
                return std::nullopt;
            }
            m_address[m_piece++] = static_cast<std::uint16_t>(value);
        }
        // Moves the pieces read after "::" to the end. For "::1": compress is 1, the 1 lands in
        // piece 1 and m_piece is 2; one swap exchanges pieces 7 and 1, giving 0:0:0:0:0:0:0:1.
        if (m_compress != -1) {
            int swaps = m_piece - m_compress;
            for (int piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
                std::swap(m_address[piece], m_address[m_compress + swaps - 1]);
        } else if (m_piece != 8) {
            return std::nullopt;
        }
        return m_address;
    }

private:
    static constexpr int eof = -1;
    // Returns eof past the end, so lookahead stays inside m_in.
    int at(std::size_t ahead) const {
        return m_p + ahead < m_in.size() ? static_cast<unsigned char>(m_in[m_p + ahead]) : eof;
    }

    // The dotted IPv4 address that may end an IPv6 address: two more pieces.
    bool read_ipv4_tail() {
        int seen = 0;
        while (at(0) != eof) {
            if (seen > 0) {
                if (at(0) != '.' || seen >= 4) return false;
                ++m_p;
            }
            if (!is_digit(at(0))) return false;
            int v4 = -1;
            while (is_digit(at(0))) {
                const int n = at(0) - '0';
                // A digit after a leading zero fails, so "01" is refused while "0" is accepted.
                if (v4 == 0) return false;
                v4 = v4 == -1 ? n : v4 * 10 + n;
                if (v4 > 255) return false;
                ++m_p;
            }
            m_address[m_piece] = static_cast<std::uint16_t>(m_address[m_piece] * 0x100 + v4);
            ++seen;
            if (seen == 2 || seen == 4) ++m_piece;
        }
        return seen == 4;
    }

    std::string_view m_in;
    std::size_t m_p = 0;
    Ipv6 m_address{};
    int m_piece = 0;
    int m_compress = -1;
};

// The first longest run of two or more zero pieces becomes "::".
std::string serialise_ipv6(const Ipv6& address) {
    // Because best_len starts at 1, a lone zero prints as "0"; the strict comparison keeps the
    // first of several equally long runs.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    std::string out = "[";
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // A run at the start prints "::"; elsewhere the previous piece already appended its
            // ':', so one more ':' completes the "::".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::snprintf(buf, sizeof buf, "%x", address[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    return out + "]";
}

Result<std::string> parse_opaque_host(std::string_view in) {
    std::string out;
    for (unsigned char c : in) {
        if (forbidden_host(c)) return fail("invalid host");
        // '%' is not forbidden here, so escapes already in the text pass through unchanged.
        percent_encode(out, c, EncodeSet::c0_control);
    }
    return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view in, HostKind kind) {
    // Brackets mean IPv6 for either kind; "[" alone fails the closing check because its last
    // character is '['.
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']') return fail("invalid IPv6 address");
        auto address = Ipv6Reader(in.substr(1, in.size() - 2)).read();
        if (!address) return fail("invalid IPv6 address");
        return serialise_ipv6(*address);
    }
    if (kind == HostKind::opaque) return parse_opaque_host(in);
    auto ascii = domain_to_ascii(percent_decode(in));
    if (!ascii) return fail("invalid host");
    for (unsigned char c : *ascii)
        if (forbidden_domain(c)) return fail("invalid host");
    // A numeric last label commits the whole name to IPv4, so "a.1" fails instead of being taken
    // as a domain.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return std::move(*ascii);
}

}  // namespace dm
