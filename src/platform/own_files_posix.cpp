/*
 * Gathers what the system says about a file and hands it to the pure rules in posix_rules for a
 * judgement: the owner, the permission bits and, only when the file is group-writable, whether its
 * group is the owner's private group. ownership_of and ownership_at differ only in using fstat or
 * stat, and both go through judge. The group check reads the user and group databases, and the
 * process-wide getpwent walk is serialised by a mutex. New data folders are made with mode 0700.
 */
#include "platform/own_files.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix_rules.h"
#include "platform/environment.h"

namespace dm {
namespace {

// getpwent walks one cursor shared by the whole process.
std::mutex user_database_mutex;

// Calls `lookup(buffer, size)` of the getpwuid_r family with a buffer that grows while too small.
template <typename Lookup>
bool with_buffer(Lookup lookup) {
    // The buffer starts at 4096 bytes and doubles on ERANGE; once it has passed 16 MiB (the last
    // try is at 32 MiB), a further ERANGE gives false.
    std::vector<char> buffer(4096);
    for (;;) {
        const int error = lookup(buffer.data(), buffer.size());
        // Callers here ignore the returned bool and read what their lambda stored instead.
        if (error != ERANGE) return error == 0;
        if (buffer.size() > (1u << 24)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// One field of the account's entry in the user database.
std::optional<std::string> account_field(uid_t uid, char* passwd::*field) {
    std::optional<std::string> value;
    with_buffer([&](char* b, std::size_t n) {
        passwd pw{}, *found = nullptr;
        const int e = ::getpwuid_r(uid, &pw, b, n, &found);
        // A missing account (found null) or a null field leaves value empty, even though the
        // lookup returned 0.
        if (e == 0 && found && found->*field) value = found->*field;
        return e;
    });
    return value;
}

bool group_is_private(gid_t gid, uid_t owner) {
    const auto owner_name = account_field(owner, &passwd::pw_name);
    // Without the owner's name, listed members can't be compared, so the group counts as not
    // private.
    if (!owner_name) return false;
    std::vector<std::string> listed;
    bool group_known = false;
    with_buffer([&](char* b, std::size_t n) {
        group gr{}, *found = nullptr;
        const int e = ::getgrgid_r(gid, &gr, b, n, &found);
        if (e == 0 && found) {
            group_known = true;
            for (char** m = found->gr_mem; m && *m; ++m) listed.emplace_back(*m);
        }
        return e;
    });
    // An unknown group or a failed lookup also counts as not private, which makes a group-writable
    // file writable_by_others.
    if (!group_known) return false;
    std::vector<std::uint32_t> primary;
    {
        std::lock_guard lock(user_database_mutex);
        ::setpwent();
        // Accounts whose primary group is gid are members even though gr_mem does not list them.
        while (const passwd* pw = ::getpwent()) {
            if (pw->pw_gid == gid) primary.push_back(pw->pw_uid);
        }
        ::endpwent();
    }
    return posix_group_is_private(owner, *owner_name, primary, listed);
}

Ownership judge(const struct stat& st) {
    PosixFileFacts facts{.owner = st.st_uid, .mode = static_cast<std::uint32_t>(st.st_mode & 07777)};
    // The user database is asked only when the group's write bit makes it matter.
    const bool owner_trusted = st.st_uid == ::geteuid() || st.st_uid == 0;
    // Example: mode 0775 owned by this user asks the databases; 0777 skips them because
    // world-writable already decides, and so does a foreign owner.
    if (owner_trusted && (facts.mode & 0020) && !(facts.mode & 0002)) facts.group_private = group_is_private(st.st_gid, st.st_uid);
    return judge_posix_ownership(facts, ::geteuid());
}

}  // namespace

Result<Ownership, FileError> ownership_of(const File& file) {
    struct stat st {};
    if (::fstat(file.native(), &st) != 0) return Err{OsError::from_call("fstat", errno)};
    return judge(st);
}

Result<Ownership, FileError> ownership_at(const std::filesystem::path& path) {
    // An empty path means the current folder, so stat is never given an empty name.
    const std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
    if (!can_hold_name(at.native())) return Err{FileError(EINVAL, std::generic_category())};
    struct stat st {};
    // stat follows links, so the target is judged, not the link.
    if (::stat(at.c_str(), &st) != 0) return Err{OsError::from_call("stat", errno)};
    return judge(st);
}

std::filesystem::path local_data_folder() {
    const uid_t me = ::geteuid();
    if (auto home = posix_data_home(get_env("XDG_DATA_HOME"), get_env("HOME"), account_field(me, &passwd::pw_dir))) return *home;
    auto folder = posix_private_temp_folder(temp_folder(), me);
    // One that exists already is judged where it is used, like any data folder.
    (void)::mkdir(folder.c_str(), 0700);
    return folder;
}

Status<FileError> create_private_folder(const std::filesystem::path& folder) {
    // Trailing slashes are stripped (a lone "/" is kept) because the parent_path of "a/b/" is
    // "a/b", which would make the folder itself with the default mode.
    std::string path = folder.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return Ok{};
    if (!can_hold_name(path)) return Err{FileError(EINVAL, std::generic_category())};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // This skips "/", whose parent is itself, and a bare name, whose parent is empty.
    if (!parent.empty() && parent.native() != path) {
        std::error_code ec;
        // Ancestors get the default mode; only the last folder gets 0700.
        std::filesystem::create_directories(parent, ec);
        if (ec) return Err{OsError::from_call("mkdir", ec)};
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        // A new folder's name is durable only once its parent is flushed; what is written in it
        // later counts on it.
        auto holder = Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
        // A parent that can't be opened or flushed is reported as a failure, although the folder
        // now exists.
        if (!holder) return Err{holder.error()};
        return holder->flush();
    }
    // errno is saved at once because the stat below may overwrite it.
    const int error = errno;
    struct stat st {};
    // An existing folder of any mode counts as success and is left untouched.
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok{};
    // EEXIST on something that is not a folder is reported as ENOTDIR.
    return Err{OsError::from_call("mkdir", error == EEXIST ? ENOTDIR : error)};
}

}  // namespace dm
