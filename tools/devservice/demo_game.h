// A small game for trying the launcher out: a few files of deterministic content in the layout
// of the real game (the client in bin, data files beside it, the language files of Turkish and
// English in lang/tr and lang/en). Its client is the fixture client, which stays up once started.
#pragma once

#include <filesystem>

namespace dm::dev {

// Writes the demo game into `folder` (created when missing), replacing what is there; `client`
// is copied in as bin/tkclient_nourl.exe.
void write_demo_game(const std::filesystem::path& folder, const std::filesystem::path& client);

}  // namespace dm::dev
