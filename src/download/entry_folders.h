// The folders that an install's downloads write into, opened once and kept for the next files in
// them, so that a file costs no opening of the game folder and its folders again. Shared by the
// install's transfer threads; at most `most` are kept open.
//
//   EntryFolders folders(game_folder);
//   auto bin = folders.get("bin");  // made when missing, no link followed below the game folder
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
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
    std::mutex m_mutex;  // guards the two below
    std::shared_ptr<const Folder> m_game;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> m_below;
};

}  // namespace dm
