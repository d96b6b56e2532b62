/*
 * Parses a URL string, alone or relative to a base Url, into a Url record, and writes a Url back
 * out as text. Parser walks the cleaned input one byte at a time through a state machine, with one
 * extra step that carries eof. Each step consumes its byte, gathers it in a shared buffer, or
 * moves the position back so the next state sees the same byte. Each part is filled into the
 * record as its end is found.
 */
#include "support/url.h"

#include <strings.h>

#include "support/percent_encoding.h"
#include "support/url_host.h"

namespace dm {
namespace {

constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes take backslashes as slashes, refuse an empty host and parse hosts as domains.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- path helpers ----

bool windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// True for "C:", "C:/x" or "c|?q" but false for "C:x", so a drive letter counts only as a whole
// segment.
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

// A file URL's lone drive letter stays, so ".." cannot climb above "C:".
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

    // Each step is followed by ++m_p, so a step doing --m_p hands the same byte to the new state
    // and one doing ++m_p skips the next byte. The position past the end is stepped with eof,
    // again if a state moves back from it.
    Result<Url> run() {
        for (m_p = 0;; ++m_p) {
            const int c = at(m_p);
            if (auto s = step(c); !s) return fail(s.error());
            if (m_p >= static_cast<std::ptrdiff_t>(m_in.size())) break;
        }
        return std::move(m_url);
    }

private:
    // Bytes are read as unsigned char, so 0xFF is never mistaken for eof (-1); positions out of
    // range, -1 included, read as eof.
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
    HostKind host_kind() const { return special() ? HostKind::domain : HostKind::opaque; }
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
    Status<> step_no_scheme(int c);
    void step_relative_slash(int c);
    void step_file_slash(int c);
    void step_path_start(int c);
    void step_query(int c);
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
    // Text gathered for the part being read: the scheme, the authority, the host, the port digits,
    // one path segment or the whole query.
    std::string m_buffer;
    std::ptrdiff_t m_p = 0;
    // m_at_sign: an '@' has ended userinfo; m_inside_brackets: inside a bracketed host, whose
    // colons start no port; m_password_token: a ':' in userinfo switched to the password.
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
    case State::scheme: return step_scheme(c);
    case State::no_scheme: return step_no_scheme(c);
    case State::special_relative_or_authority:
        // Two slashes after a matching special scheme mean an authority follows, the second being
        // skipped; otherwise the rest is relative to the base, as "http:x" against an http base.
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
    case State::relative: step_relative(c); return Ok{};
    case State::relative_slash: step_relative_slash(c); return Ok{};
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
    case State::authority: return step_authority(c);
    case State::host: return step_host(c);
    case State::port: return step_port(c);
    case State::file: step_file(c); return Ok{};
    case State::file_slash: step_file_slash(c); return Ok{};
    case State::file_host: return step_file_host(c);
    case State::path_start: step_path_start(c); return Ok{};
    case State::path: step_path(c); return Ok{};
    case State::opaque_path:
        if (begins_query_or_fragment(c) || c == eof) return Ok{};
        // A space that ends the path is escaped, so that dropping the query or fragment later
        // cannot leave a path that ends in a space, which parsing again would lose.
        if (c == ' ' && (at(m_p + 1) == '?' || at(m_p + 1) == '#'))
            m_url.opaque_path += "%20";
        else
            percent_encode(m_url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        return Ok{};
    case State::query: step_query(c); return Ok{};
    case State::fragment:
        if (c != eof) percent_encode(*m_url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return Ok{};
    }
    return Ok{};
}

Status<> Parser::step_no_scheme(int c) {
    // A base with an opaque path takes only a bare fragment: "#x" against "mailto:a" keeps the
    // base's path and query and reads the new fragment.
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
}

void Parser::step_relative_slash(int c) {
    // "//" starts a new authority (special schemes also take backslashes and extra slashes); a
    // single slash keeps the base's authority and reads an absolute path.
    if (special() && (c == '/' || c == '\\')) {
        m_state = State::special_authority_ignore_slashes;
    } else if (c == '/') {
        m_state = State::authority;
    } else {
        take_base_authority();
        m_state = State::path;
        --m_p;
    }
}

void Parser::step_file_slash(int c) {
    if (c == '/' || c == '\\') {
        m_state = State::file_host;
        return;
    }
    if (m_base && m_base->scheme == "file") {
        m_url.host = m_base->host;
        if (!starts_with_drive_letter(from_here()) && !m_base->path.empty() && normalized_drive_letter(m_base->path[0]))
            m_url.path.push_back(m_base->path[0]);
    }
    m_state = State::path;
    --m_p;
}

void Parser::step_path_start(int c) {
    // Special paths start here with a leading slash or backslash consumed; a non-special URL with
    // nothing after its host keeps an empty path.
    if (special()) {
        m_state = State::path;
        if (c != '/' && c != '\\') --m_p;
    } else if (!begins_query_or_fragment(c) && c != eof) {
        m_state = State::path;
        if (c != '/') --m_p;
    }
}

void Parser::step_query(int c) {
    if (c != '#' && c != eof) {
        m_buffer += static_cast<char>(c);
        return;
    }
    const auto set = special() ? EncodeSet::special_query : EncodeSet::query;
    for (unsigned char b : m_buffer) percent_encode(*m_url.query, b, set);
    m_buffer.clear();
    if (c == '#') start_fragment();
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
    // -1 becomes 0 after the loop's increment, so the whole input is read again, as for "a b:c",
    // which fails at the space.
    m_p = -1;
    return Ok{};
}

void Parser::step_relative(int c) {
    m_url.scheme = m_base->scheme;
    if (c == '/' || (special() && c == '\\')) {
        m_state = State::relative_slash;
        return;
    }
    // The base's authority, path and query carry over: an empty reference gives the base without
    // its fragment, "?y" replaces the query, and any other byte drops the query and the last
    // segment, so "c" against "/a/b" gives "/a/c".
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
        // A later '@' makes the earlier one part of the userinfo, kept as "%40"; the first ':' in
        // it splits username from password.
        if (m_at_sign) m_buffer.insert(0, "%40");
        m_at_sign = true;
        for (unsigned char b : m_buffer) {
            if (b == ':' && !m_password_token) {
                m_password_token = true;
                continue;
            }
            percent_encode(m_password_token ? m_url.password : m_url.username, b, EncodeSet::userinfo);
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
        auto host = parse_host(m_buffer, host_kind());
        if (!host) return fail(host.error());
        m_url.host = std::move(*host);
        m_buffer.clear();
        m_state = State::port;
    } else if (ends_segment(c)) {
        --m_p;
        // Only special URLs refuse an empty host here; a non-special one passes it to parse_host.
        if (special() && m_buffer.empty()) return fail("missing host");
        auto host = parse_host(m_buffer, host_kind());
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
            // Checked after each digit, so the value stays below 655360 and cannot overflow
            // however many digits come; "h:080" reads as 80.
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
    // A file URL starts with an empty host, which the input or a file base may replace.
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
            // A reference starting with a drive letter replaces the base's path; any other drops
            // only its last segment.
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
        auto host = parse_host(m_buffer, HostKind::domain);
        if (!host) return fail(host.error());
        m_url.host = *host == "localhost" ? std::string() : std::move(*host);
        m_buffer.clear();
    }
    m_state = State::path_start;
    return Ok{};
}

void Parser::step_path(int c) {
    if (!ends_segment(c)) {
        percent_encode(m_buffer, static_cast<unsigned char>(c), EncodeSet::path);
        return;
    }
    const bool slash = c == '/' || (special() && c == '\\');
    // At the path's end a ".." or "." leaves an empty segment, keeping the trailing slash:
    // "/a/b/.." gives "/a/".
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
