// config.json reading on any bytes: what it accepts is valid JSON, and the settings written
// back as the launcher writes them read the same.
#include <nlohmann/json.hpp>

#include "invariant.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    auto settings = dm::parse_config(text);
    if (!settings) return 0;
    FUZZ_CHECK(nlohmann::json::accept(text));
    auto written = dm::config_text(*settings);
    FUZZ_CHECK(written.ok());
    auto again = dm::parse_config(*written);
    FUZZ_CHECK(again && *again == *settings);
    FUZZ_CHECK(dm::config_text(*again).ok() && *dm::config_text(*again) == *written);
    return 0;
}
