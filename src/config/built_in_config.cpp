#include "config/built_in_config.h"

#include "config/service.h"
#include "support/url.h"

namespace dm {
namespace {

// The update signing key's public half: the Base64 text of a two-line minisign public-key file.
#ifdef DM_DEVELOPMENT_BUILD
// Development builds trust the development key pair kept as a test fixture in
// tools/update_test_key/, so the development service can sign its demo updates.
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjk4NTkxRjkwMUJDODFDOQpSV1RKZ2J3QitaR0Z1"
    "ZWdCZmNVc2UvT002cCs4L29tejg0akZ5U09PL1JmU0tJN1pSNUw5YUVRUQo=";
#else
// The production key; its secret half is kept by the release maintainers outside the repository.
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEI0QUQyODE3MjZEODYyMzEKUldReFl0Z21GeWl0"
    "dEo1TmJ5SzFkNllOZEFJN2F5R3VLaENNWjVaQmNzaFhVbVdrc1VVQ2JyUXkK";
#endif

}  // namespace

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
