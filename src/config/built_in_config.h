// The launcher's compiled-in configuration: identity, the one window, the page's content policy,
// build locations, packaging icons and the updater's settings. Nothing of it is read at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/page_files.h"
#include "support/result.h"
#include "support/semver.h"

namespace dm {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a path inside the page files
    std::string title = "Dunmarrow";
    double width = 960;
    double height = 620;
    bool center = true;
    bool resizable = false;
    bool decorations = false;
    Rgba background{0x14, 0x11, 0x0f, 255};
};

struct BuiltInConfig {
    std::string product_name = "Dunmarrow";
    std::string version = "0.0.2";
    std::string identifier = "tr.orvane.dunmarrow";
    WindowConfig window;
    std::vector<std::string> content_policy;  // directives, joined with "; "
    std::string dev_url = "http://localhost:1420/";
    std::string frontend_dist = "../dist";
    std::vector<std::string> icons;
    nlohmann::ordered_json updater;  // endpoints, pubkey, windows.installMode
};

BuiltInConfig built_in_config();

// The application context that the shell builds the application from.
struct AppContext {
    BuiltInConfig config;
    const PageFiles* page_files = nullptr;
    SemVer version;
};

[[nodiscard]] Result<AppContext> build_context(const PageFiles& files);

// The policy of HTML responses: the configured directives plus script-src with 'self' and the
// given hashes.
std::string content_policy_header(const BuiltInConfig& config, std::span<const std::string_view> global_hashes,
                                  std::span<const std::string_view> page_hashes);

}  // namespace dm
