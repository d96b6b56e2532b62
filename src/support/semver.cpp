/*
 * Parses a version text into three numbers plus pre-release and build identifier lists, and orders
 * two versions by precedence. The parser and compare both split identifier lists with split_dots.
 * compare relies on the parser's rule that numeric pre-release identifiers carry no leading zero.
 */
#include "support/semver.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace dm {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
    // "0" passes but "01" does not; from_chars then rejects a sign, trailing bytes and values
    // above 2^64-1.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Always gives at least one part: "a..b" gives "a", "" and "b", and an empty text gives one empty
// part, which valid_identifiers rejects.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find('.', start);
        if (end == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// Pre-release identifiers are compared as numbers where all digits, so they may not have leading
// zeros; build identifiers are never compared.
enum class Identifiers { pre_release, build };

bool valid_identifiers(std::string_view s, Identifiers kind) {
    if (s.empty()) return false;
    for (std::string_view part : split_dots(s)) {
        if (part.empty()) return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (kind == Identifiers::pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // No leading zeros, so the longer digit string is the larger number, at any length.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha"; two alphanumeric
    // ones are compared byte by byte.
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The build is cut off first, so a "-" inside it, as in "1.0.0+build-5", is not read as a
    // pre-release. The first "-" of what remains starts the pre-release, so "1.0.0-rc-1" has the
    // pre-release "rc-1".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, Identifiers::build))
            return fail("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, Identifiers::pre_release))
            return fail("invalid pre-release in version " + std::string(text));
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return fail("invalid version " + std::string(text));
        if (!parse_number(core.substr(0, dot), *parts[i])) return fail("invalid version " + std::string(text));
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Comparing the two emptiness flags puts the release higher: 1.0.0 against 1.0.0-rc.1 is true
    // against false, so greater. Two empty lists compare equal.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    auto pa = split_dots(a.pre), pb = split_dots(b.pre);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
        if (auto c = compare_identifier(pa[i], pb[i]); c != 0) return c;
    return pa.size() <=> pb.size();
}

}  // namespace dm
