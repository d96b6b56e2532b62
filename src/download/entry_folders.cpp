/*
 * Hands out folders below the game folder under one lock: the game folder opens on first use, and
 * each subfolder is made once and cached by its relative path.
 */
#include "download/entry_folders.h"

namespace dm {

Result<std::shared_ptr<const Folder>, FileError> EntryFolders::get(const std::string& relative) {
    std::lock_guard lock(m_mutex);
    if (!m_game) {
        auto game = Folder::create(m_game_folder);
        if (!game) return Err{game.error()};
        m_game = std::make_shared<const Folder>(std::move(*game));
    }
    if (relative.empty()) return m_game;
    if (auto it = m_below.find(relative); it != m_below.end()) return it->second;
    auto folder = m_game->make_folders(relative);
    if (!folder) return Err{folder.error()};
    // At `most` cached folders the whole cache empties; pointers already handed out keep their
    // Folder alive.
    if (m_below.size() >= most) m_below.clear();
    auto kept = std::make_shared<const Folder>(std::move(*folder));
    m_below.emplace(relative, kept);
    return kept;
}

}  // namespace dm
