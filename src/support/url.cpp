#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <strings.h>

namespace dm {
namespace {

constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return to_lower(static_cast<char>(c)) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- percent-encoding ----

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    if (set == EncodeSet::c0) return false;
    if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    if (set == EncodeSet::query) return false;
    if (set == EncodeSet::special_query) return c == '\'';
    if (c == '?' || c == '`' || c == '{' || c == '}') return true;
    if (set == EncodeSet::path) return false;
    return c == '^' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

void encode_into(std::string& out, unsigned char c, EncodeSet set) {
    static const char digits[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// ---- UTF-8 and Punycode ----

// Decodes UTF-8, invalid sequences becoming U+FFFD, as the standard's UTF-8 decode does.
std::u32string utf8_decode(std::string_view in) {
    std::u32string out;
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char b = in[i];
        int need = 0;
        char32_t cp = 0, min = 0;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            need = 1, cp = b & 0x1f, min = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            need = 2, cp = b & 0x0f, min = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size() && (static_cast<unsigned char>(in[j]) & 0xc0) == 0x80) {
            cp = (cp << 6) | (in[j] & 0x3f);
            ++j, ++got;
        }
        if (got < need || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            out += U'\uFFFD';
            i = (got == 0) ? i + 1 : j;
        } else {
            out += cp;
            i = j;
        }
    }
    return out;
}

// RFC 3492 encoding of one label.
std::optional<std::string> punycode_encode(const std::u32string& label) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    for (char32_t c : label)
        if (c < 0x80) out += static_cast<char>(c);
    const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint64_t n = 128, delta = 0, bias = 72;
    while (handled < label.size()) {
        std::uint64_t m = UINT32_MAX;
        for (char32_t c : label)
            if (c >= n && c < m) m = c;
        delta += (m - n) * (handled + 1);
        if (delta > UINT32_MAX) return std::nullopt;
        n = m;
        for (char32_t c : label) {
            if (c < n && ++delta > UINT32_MAX) return std::nullopt;
            if (c == n) {
                std::uint64_t q = delta;
                for (std::uint64_t k = base;; k += base) {
                    std::uint64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                    if (q < t) break;
                    out += digit(static_cast<std::uint32_t>(t + (q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                out += digit(static_cast<std::uint32_t>(q));
                bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta, ++n;
    }
    return out;
}

// ---- hosts ----

bool forbidden_host(unsigned char c) {
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::u32string cps = utf8_decode(domain);
    for (char32_t& c : cps) {
        if (c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61') c = '.';
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    }
    std::string out;
    std::u32string label;
    auto flush = [&]() -> bool {
        bool label_ascii = true;
        for (char32_t c : label) label_ascii = label_ascii && c < 0x80;
        if (label_ascii) {
            for (char32_t c : label) out += static_cast<char>(c);
        } else {
            auto encoded = punycode_encode(label);
            if (!encoded) return false;
            out += "xn--" + *encoded;
        }
        label.clear();
        return true;
    };
    for (char32_t c : cps) {
        if (c == '.') {
            if (!flush()) return std::nullopt;
            out += '.';
        } else {
            label += c;
        }
    }
    if (!flush()) return std::nullopt;
    if (out.empty()) return std::nullopt;
    return out;
}

// The standard's IPv4 number parser; values past 2^32 are clamped, which fails them later.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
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
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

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

bool ends_in_number(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
        return true;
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
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return fail("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 255);
        if (shift) out += '.';
    }
    return out;
}

Result<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : eof; };
    const auto bad = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8) return bad();
        if (at(p) == ':') {
            if (compress != -1) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p, ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= length;
            if (piece > 6) return bad();
            int seen = 0;
            while (at(p) != eof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return bad();
                }
                if (!is_digit(at(p))) return bad();
                while (is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return bad();
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return bad();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return bad();
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == eof) return bad();
        } else if (at(p) != eof) {
            return bad();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece, --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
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

Result<std::string> parse_host(std::string_view in, bool special) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']') return fail("invalid IPv6 address");
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (!special) {
        std::string out;
        for (unsigned char c : in) {
            if (forbidden_host(c)) return fail("invalid host");
            encode_into(out, c, EncodeSet::c0);
        }
        return out;
    }
    auto ascii = domain_to_ascii(percent_decode(in));
    if (!ascii) return fail("invalid host");
    for (unsigned char c : *ascii)
        if (forbidden_domain(c)) return fail("invalid host");
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return std::move(*ascii);
}

// ---- path helpers ----

bool windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// ---- the state machine ----

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

std::string clean_input(std::string_view raw) {
    std::size_t a = 0, b = raw.size();
    while (a < b && static_cast<unsigned char>(raw[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(raw[b - 1]) <= 0x20) --b;
    std::string out;
    for (char c : raw.substr(a, b - a))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

class Parser {
public:
    Parser(std::string input, const Url* base) : m_in(std::move(input)), m_base(base) {}

    Result<Url> run() {
        for (m_p = 0;; ++m_p) {
            const int c = at(m_p);
            if (auto s = step(c); !s) return fail(s.error());
            if (m_p >= static_cast<std::ptrdiff_t>(m_in.size())) break;
        }
        return std::move(m_url);
    }

private:
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(m_in.size()) ? static_cast<unsigned char>(m_in[i]) : eof;
    }
    std::string_view rest() const {
        return m_p + 1 <= static_cast<std::ptrdiff_t>(m_in.size()) ? std::string_view(m_in).substr(m_p + 1)
                                                                    : std::string_view();
    }
    std::string_view from_here() const {
        return m_p <= static_cast<std::ptrdiff_t>(m_in.size()) ? std::string_view(m_in).substr(m_p)
                                                                : std::string_view();
    }
    bool special() const { return m_url.special(); }
    bool ends_segment(int c) const { return c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

    void start_query() {
        m_url.query = "";
        m_state = State::query;
    }
    void start_fragment() {
        m_url.fragment = "";
        m_state = State::fragment;
    }
    // A "?" or "#" begins the query or the fragment; false for any other code point.
    bool begins_query_or_fragment(int c) {
        if (c == '?') {
            start_query();
            return true;
        }
        if (c == '#') {
            start_fragment();
            return true;
        }
        return false;
    }
    void take_base_authority() {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }

    Status<> step(int c);
    Status<> step_scheme(int c);
    Status<> step_authority(int c);
    Status<> step_host(int c);
    Status<> step_port(int c);
    void step_file(int c);
    Status<> step_file_host(int c);
    void step_path(int c);
    void step_relative(int c);

    std::string m_in;
    const Url* m_base;
    Url m_url;
    State m_state = State::scheme_start;
    std::string m_buffer;
    std::ptrdiff_t m_p = 0;
    bool m_at_sign = false, m_inside_brackets = false, m_password_token = false;
};

Status<> Parser::step(int c) {
    switch (m_state) {
    case State::scheme_start:
        if (is_alpha(c)) {
            m_buffer += to_lower(static_cast<char>(c));
            m_state = State::scheme;
        } else {
            m_state = State::no_scheme;
            --m_p;
        }
        return Ok{};
    case State::scheme:
        return step_scheme(c);
    case State::no_scheme:
        if (!m_base || (m_base->has_opaque_path && c != '#')) return fail("relative URL without a base");
        if (m_base->has_opaque_path) {
            m_url.scheme = m_base->scheme;
            m_url.has_opaque_path = true;
            m_url.opaque_path = m_base->opaque_path;
            m_url.query = m_base->query;
            start_fragment();
        } else {
            m_state = m_base->scheme != "file" ? State::relative : State::file;
            --m_p;
        }
        return Ok{};
    case State::special_relative_or_authority:
        if (c == '/' && rest().starts_with('/')) {
            m_state = State::special_authority_ignore_slashes;
            ++m_p;
        } else {
            m_state = State::relative;
            --m_p;
        }
        return Ok{};
    case State::path_or_authority:
        if (c == '/') {
            m_state = State::authority;
        } else {
            m_state = State::path;
            --m_p;
        }
        return Ok{};
    case State::relative:
        step_relative(c);
        return Ok{};
    case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
            m_state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            m_state = State::authority;
        } else {
            take_base_authority();
            m_state = State::path;
            --m_p;
        }
        return Ok{};
    case State::special_authority_slashes:
        m_state = State::special_authority_ignore_slashes;
        if (c == '/' && rest().starts_with('/'))
            ++m_p;
        else
            --m_p;
        return Ok{};
    case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            m_state = State::authority;
            --m_p;
        }
        return Ok{};
    case State::authority:
        return step_authority(c);
    case State::host:
        return step_host(c);
    case State::port:
        return step_port(c);
    case State::file:
        step_file(c);
        return Ok{};
    case State::file_slash:
        if (c == '/' || c == '\\') {
            m_state = State::file_host;
        } else {
            if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                if (!starts_with_drive_letter(from_here()) && !m_base->path.empty() &&
                    normalized_drive_letter(m_base->path[0]))
                    m_url.path.push_back(m_base->path[0]);
            }
            m_state = State::path;
            --m_p;
        }
        return Ok{};
    case State::file_host:
        return step_file_host(c);
    case State::path_start:
        if (special()) {
            m_state = State::path;
            if (c != '/' && c != '\\') --m_p;
        } else if (!begins_query_or_fragment(c) && c != eof) {
            m_state = State::path;
            if (c != '/') --m_p;
        }
        return Ok{};
    case State::path:
        step_path(c);
        return Ok{};
    case State::opaque_path:
        if (!begins_query_or_fragment(c) && c != eof) {
            encode_into(m_url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0);
        }
        return Ok{};
    case State::query:
        if (c == '#' || c == eof) {
            const auto set = special() ? EncodeSet::special_query : EncodeSet::query;
            for (unsigned char b : m_buffer) encode_into(*m_url.query, b, set);
            m_buffer.clear();
            if (c == '#') start_fragment();
        } else {
            m_buffer += static_cast<char>(c);
        }
        return Ok{};
    case State::fragment:
        if (c != eof) encode_into(*m_url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return Ok{};
    }
    return Ok{};
}

Status<> Parser::step_scheme(int c) {
    if (c != eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
        m_buffer += to_lower(static_cast<char>(c));
        return Ok{};
    }
    if (c == ':') {
        m_url.scheme = std::move(m_buffer);
        m_buffer.clear();
        if (m_url.scheme == "file") {
            m_state = State::file;
        } else if (special() && m_base && m_base->scheme == m_url.scheme) {
            m_state = State::special_relative_or_authority;
        } else if (special()) {
            m_state = State::special_authority_slashes;
        } else if (rest().starts_with('/')) {
            m_state = State::path_or_authority;
            ++m_p;
        } else {
            m_url.has_opaque_path = true;
            m_state = State::opaque_path;
        }
        return Ok{};
    }
    // Not a scheme after all: start over as a reference without one.
    m_buffer.clear();
    m_url.scheme.clear();
    m_state = State::no_scheme;
    m_p = -1;
    return Ok{};
}

void Parser::step_relative(int c) {
    m_url.scheme = m_base->scheme;
    if (c == '/' || (special() && c == '\\')) {
        m_state = State::relative_slash;
        return;
    }
    take_base_authority();
    m_url.path = m_base->path;
    m_url.query = m_base->query;
    if (!begins_query_or_fragment(c) && c != eof) {
        m_url.query.reset();
        shorten(m_url);
        m_state = State::path;
        --m_p;
    }
}

Status<> Parser::step_authority(int c) {
    if (c == '@') {
        if (m_at_sign) m_buffer.insert(0, "%40");
        m_at_sign = true;
        for (unsigned char b : m_buffer) {
            if (b == ':' && !m_password_token) {
                m_password_token = true;
                continue;
            }
            encode_into(m_password_token ? m_url.password : m_url.username, b, EncodeSet::userinfo);
        }
        m_buffer.clear();
    } else if (ends_segment(c)) {
        if (m_at_sign && m_buffer.empty()) return fail("missing host");
        m_p -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::host;
    } else {
        m_buffer += static_cast<char>(c);
    }
    return Ok{};
}

Status<> Parser::step_host(int c) {
    if (c == ':' && !m_inside_brackets) {
        if (m_buffer.empty()) return fail("missing host");
        auto host = parse_host(m_buffer, special());
        if (!host) return fail(host.error());
        m_url.host = std::move(*host);
        m_buffer.clear();
        m_state = State::port;
    } else if (ends_segment(c)) {
        --m_p;
        if (special() && m_buffer.empty()) return fail("missing host");
        auto host = parse_host(m_buffer, special());
        if (!host) return fail(host.error());
        m_url.host = std::move(*host);
        m_buffer.clear();
        m_state = State::path_start;
    } else {
        if (c == '[') m_inside_brackets = true;
        if (c == ']') m_inside_brackets = false;
        m_buffer += static_cast<char>(c);
    }
    return Ok{};
}

Status<> Parser::step_port(int c) {
    if (is_digit(c)) {
        m_buffer += static_cast<char>(c);
        return Ok{};
    }
    if (!ends_segment(c)) return fail("invalid port");
    if (!m_buffer.empty()) {
        std::uint32_t port = 0;
        for (char d : m_buffer) {
            port = port * 10 + (d - '0');
            if (port > 65535) return fail("invalid port");
        }
        if (default_port(m_url.scheme) == port)
            m_url.port.reset();
        else
            m_url.port = static_cast<std::uint16_t>(port);
        m_buffer.clear();
    }
    m_state = State::path_start;
    --m_p;
    return Ok{};
}

void Parser::step_file(int c) {
    m_url.scheme = "file";
    m_url.host = "";
    if (c == '/' || c == '\\') {
        m_state = State::file_slash;
        return;
    }
    if (m_base && m_base->scheme == "file") {
        m_url.host = m_base->host;
        m_url.path = m_base->path;
        m_url.query = m_base->query;
        if (!begins_query_or_fragment(c) && c != eof) {
            m_url.query.reset();
            if (!starts_with_drive_letter(from_here()))
                shorten(m_url);
            else
                m_url.path.clear();
            m_state = State::path;
            --m_p;
        }
        return;
    }
    m_state = State::path;
    --m_p;
}

Status<> Parser::step_file_host(int c) {
    if (!(c == eof || c == '/' || c == '\\' || c == '?' || c == '#')) {
        m_buffer += static_cast<char>(c);
        return Ok{};
    }
    --m_p;
    if (windows_drive_letter(m_buffer)) {
        m_state = State::path;  // the buffer is the path's first segment
        return Ok{};
    }
    if (m_buffer.empty()) {
        m_url.host = "";
    } else {
        auto host = parse_host(m_buffer, true);
        if (!host) return fail(host.error());
        m_url.host = *host == "localhost" ? std::string() : std::move(*host);
        m_buffer.clear();
    }
    m_state = State::path_start;
    return Ok{};
}

void Parser::step_path(int c) {
    if (!ends_segment(c)) {
        encode_into(m_buffer, static_cast<unsigned char>(c), EncodeSet::path);
        return;
    }
    const bool slash = c == '/' || (special() && c == '\\');
    if (double_dot(m_buffer)) {
        shorten(m_url);
        if (!slash) m_url.path.emplace_back();
    } else if (single_dot(m_buffer)) {
        if (!slash) m_url.path.emplace_back();
    } else {
        if (m_url.scheme == "file" && m_url.path.empty() && windows_drive_letter(m_buffer)) m_buffer[1] = ':';
        m_url.path.push_back(std::move(m_buffer));
    }
    m_buffer.clear();
    begins_query_or_fragment(c);
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (has_opaque_path) {
        out += opaque_path;
    } else {
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    return Parser(clean_input(input), base).run();
}

}  // namespace dm
