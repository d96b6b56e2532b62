// The launcher's own files on a machine that other users share: this user's own data folder, and
// whether a file or folder found there is under this user's control alone. A file that another
// user owns, or that another user can write, is not to be used: here that is the judgement that
// OpenSSH's StrictModes makes of a user's files (posix_rules.h); the administrator counts as the
// user's own, since nothing keeps it out anyway.
//
//   auto folder = join_path(local_data_folder(), "Dunmarrow");   // ~/.local/share/Dunmarrow here
//   if (auto o = ownership_at(folder); o && *o != Ownership::own) return fail(ownership_problem(folder, *o));
#pragma once

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/result.h"

namespace dm {

enum class Ownership {
    own,                 // this user's (or the administrator's), and no other user can write it
    other_owner,         // another user's
    writable_by_others,  // this user's, but others can write it
};

// The text of a refusal: "PATH belongs to another user" or "PATH can be written by other users";
// empty for `own`.
std::string ownership_problem(const std::filesystem::path& path, Ownership ownership);

// Who controls the open file or folder.
Result<Ownership, FileError> ownership_of(const File& file);
// Who controls what stands at `path`, links followed.
Result<Ownership, FileError> ownership_at(const std::filesystem::path& path);

// This user's own local application-data folder, where the launcher's folder goes when
// `LOCALAPPDATA` is not set: here the data home (`XDG_DATA_HOME`, else ~/.local/share); without a
// known home folder, a folder of this user's own under the temporary folder, made for this user
// alone. Need not exist otherwise. Never fails.
std::filesystem::path local_data_folder();

// Creates `folder` and every missing folder above it, like `create_folders`; `folder` itself, when
// it is made here, is open to this user alone. An existing folder is left as it is.
Status<FileError> create_private_folder(const std::filesystem::path& folder);

}  // namespace dm
