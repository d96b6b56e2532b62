// A small game for trying the launcher out: a few files of deterministic content in the layout
// of the real game (the client in bin, data files beside it).
#pragma once

#include <filesystem>

namespace dm::dev {

// Writes the demo game into `folder` (created when missing), replacing what is there.
void write_demo_game(const std::filesystem::path& folder);

}  // namespace dm::dev
