/*
 * Builds the reg command line that adds or deletes the client's compatibility-layer value, runs it
 * to completion, and judges its exit code only when adding.
 */
#include "settings/dpi_fix.h"

#include "game/game_client.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace dm {

std::vector<std::string> dpi_fix_arguments(std::string_view client_path, bool on) {
    std::string key(compat_layers_key), name(client_path);
    // /f overwrites an existing value without a prompt, and REG_SZ stores the layer text as a
    // plain string.
    if (on) return {"add", key, "/v", name, "/t", "REG_SZ", "/d", std::string(high_dpi_layer), "/f"};
    return {"delete", key, "/v", name, "/f"};
}

Status<> apply_dpi_fix(const std::filesystem::path& game_folder, bool on) {
    auto args = dpi_fix_arguments(path_to_utf8_lossy(client_path(game_folder)), on);
    auto reg = find_program("reg");
    if (!reg) return fail(reg.error());
    auto code = run_to_end(*reg, args);
    if (!code) return fail(code.error());
    if (on && *code != 0) return fail("dpi_failed");
    return Ok{};
}

}  // namespace dm
