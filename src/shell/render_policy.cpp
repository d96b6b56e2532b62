/*
 * Reads the render-node entries and the software-GL variable, and decides from them whether the
 * web view draws in software.
 */
#include "shell/render_policy.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dm {

MachineRendering machine_rendering() {
    MachineRendering m;
    std::error_code ec;
    // A missing or unreadable /dev/dri sets ec and ends the loop with has_render_node false, which
    // counts as software.
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
        if (e.path().filename().string().starts_with("renderD")) m.has_render_node = true;
    if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE")) m.libgl_software = v;
    return m;
}

bool renders_in_software(const MachineRendering& machine) {
    // Read as Mesa reads its boolean variables.
    const auto& v = machine.libgl_software;
    const bool told = v && (*v == "1" || *v == "true" || *v == "y" || *v == "yes");
    return !machine.has_render_node || told;
}

}  // namespace dm
