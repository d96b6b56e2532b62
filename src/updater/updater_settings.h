// The updater's settings as the built-in configuration gives them, read afresh at every use.
// Development builds also take the feed's address from DM_UPDATE_URL, so tests and ./dm run can
// point it at the development service, and accept plain http for it.
#pragma once

#include <filesystem>

#include "config/built_in_config.h"
#include "support/result.h"
#include "updater/updater.h"

namespace dm {

[[nodiscard]] Result<UpdaterSettings> updater_settings(const BuiltInConfig& config,
                                                       const std::filesystem::path& launcher);

}  // namespace dm
