// A new launcher written beside the installed one under a hidden temporary name, then put in
// its place. The installed file is never touched until the new bytes are on the disk, and then
// only by one rename in the same folder, so it is always the old file or the new one, whole.
// A staged file that is not installed is removed when its owner lets go of it.
//
//   auto staged = StagedFile::create(launcher);       // ".dunmarrow.update-1f3a..." beside it
//   staged->write(chunk); ... staged->finish();
//   if (verified) staged->install();                   // takes the launcher's mode, renames
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "platform/files.h"
#include "support/result.h"

namespace dm {

class StagedFile {
public:
    // A new empty file, readable and writable by the user alone, in the folder of `target`.
    static Result<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    Status<> write(std::span<const char> bytes);
    // Every written byte is on the disk.
    Status<> finish();
    // Replaces the target with this file, which takes the target's permission bits; the folder
    // entry is flushed too. Fails, leaving the target as it was, when the target is gone.
    Status<> install();

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

private:
    StagedFile(Folder folder, File file, std::string name, std::filesystem::path target);
    void discard();

    Folder m_folder;     // the target's folder, where both names live
    File m_file;         // the staged file, open for writing until it is installed
    std::string m_name;  // the staged file's name in `m_folder`
    std::filesystem::path m_path, m_target;
    bool m_installed = false;
};

}  // namespace dm
