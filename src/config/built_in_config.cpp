#include "config/built_in_config.h"

#include <cctype>
#include <charconv>

#include "config/service.h"
#include "support/url.h"

namespace dm {
namespace {

// The update signing key's public half (a two-line minisign public-key file, Base64). The secret
// half is kept by the release maintainers outside the repository.
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEI0QUQyODE3MjZEODYyMzEKUldReFl0Z21GeWl0"
    "dEo1TmJ5SzFkNllOZEFJN2F5R3VLaENNWjVaQmNzaFhVbVdrc1VVQ2JyUXkK";

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_rules) {
    if (s.empty()) return false;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('.', start);
        if (end == std::string_view::npos) end = s.size();
        std::string_view part = s.substr(start, end - start);
        if (part.empty()) return false;
        bool digits = true;
        for (char c : part) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
        }
        if (numeric_rules && digits && part.size() > 1 && part[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return fail("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return fail("invalid pre-release in version " + std::string(text));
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

BuiltInConfig built_in_config() {
    BuiltInConfig c;
    c.content_policy = {
        "default-src 'self'",
        "connect-src 'self' ipc: http://ipc.localhost " + std::string(service_origin),
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
    };
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.updater = {
        {"endpoints", {std::string(builtin_update_feed)}},
        {"pubkey", std::string(update_pubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
    return c;
}

Result<AppContext> build_context(const PageFiles& files) {
    AppContext context;
    context.config = built_in_config();
    // Both are constants of the build; only a faulty build fails here.
    if (auto dev = parse_url(context.config.dev_url); !dev)
        return fail("invalid development address " + context.config.dev_url + ": " + dev.error());
    context.page_files = &files;
    auto version = parse_semver(context.config.version);
    if (!version) return fail(version.take_error());
    context.version = std::move(version.value());
    return context;
}

std::string content_policy_header(const BuiltInConfig& config, std::span<const std::string_view> global_hashes,
                                  std::span<const std::string_view> page_hashes) {
    std::string policy;
    for (const auto& d : config.content_policy) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    policy += "; script-src 'self'";
    for (auto h : global_hashes) policy += " " + std::string(h);
    for (auto h : page_hashes) policy += " " + std::string(h);
    return policy;
}

}  // namespace dm
