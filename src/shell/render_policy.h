// Whether the web view composites its page in layers (the web engine's hardware acceleration).
// Where the machine renders in software, compositing only adds work: the layers are drawn on the
// processor and composited there again, which roughly doubled the first paint and added a fifth
// to the memory of the window's processes here. Such a machine gets the engine's non-compositing
// path, which draws the same pixels.
//
//   if (renders_in_software(machine_rendering())) webkit_settings_set_hardware_acceleration_policy(...NEVER);
#pragma once

#include <optional>
#include <string>

namespace dm {

struct MachineRendering {
    bool has_render_node = false;                  // a GPU the engine could use (/dev/dri/renderD*)
    std::optional<std::string> libgl_software;     // LIBGL_ALWAYS_SOFTWARE, when set
};

// What this machine offers, read from the device folder and the environment.
MachineRendering machine_rendering();

// Software when there is no render node, or when GL is told to render in software.
bool renders_in_software(const MachineRendering& machine);

}  // namespace dm
