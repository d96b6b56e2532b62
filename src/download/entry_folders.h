// The folders that one transfer thread's downloads write into, opened once and kept for the
// next files in them, so that a file costs no opening of the game folder and its folders again.
// At most `most` are kept open.
//
//   EntryFolders folders(game_folder);
//   auto bin = folders.get("bin");  // made when missing, no link followed below the game folder
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/files.h"
#include "support/result.h"

namespace dm {

class EntryFolders {
public:
    static constexpr std::size_t most = 64;

    explicit EntryFolders(std::filesystem::path game_folder) : m_game_folder(std::move(game_folder)) {}

    // The folder at `relative` ("/"-separated, empty for the game folder itself) below the game
    // folder, every missing folder on the way made first.
    Result<std::shared_ptr<const Folder>, FileError> get(const std::string& relative);

private:
    std::filesystem::path m_game_folder;
    std::shared_ptr<const Folder> m_game;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> m_below;
};

}  // namespace dm
