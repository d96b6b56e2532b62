#include "platform/own_files.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/paths.h"
#include "platform/win32_support.h"

namespace dm {
namespace {

FileError last_error(const char* call) { return FileError::from_call(call, win32::last_error()); }

// Whether the owner is this user or the administrators' group (which nothing keeps out anyway).
Result<bool, FileError> owned_by_this_user(PSID owner) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return Err{last_error("OpenProcessToken")};
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    const BOOL got = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    if (!got) return Err{last_error("GetTokenInformation")};
    if (::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid)) return true;
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins;
    if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size) && ::EqualSid(owner, admins))
        return true;
    return false;
}

}  // namespace

// The owner alone is judged here; who else the folder's access list lets write is not looked at.
Result<Ownership, FileError> ownership_of(const File& file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD e = ::GetSecurityInfo(static_cast<HANDLE>(file.native()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      &owner, nullptr, nullptr, nullptr, &descriptor);
    if (e != ERROR_SUCCESS) return Err{FileError::from_call("GetSecurityInfo", win32::error(e))};
    auto own = owned_by_this_user(owner);
    ::LocalFree(descriptor);
    if (!own) return Err{own.error()};
    return *own ? Ownership::own : Ownership::other_owner;
}

Result<Ownership, FileError> ownership_at(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Err{last_error("CreateFileW")};
    const File file(h);
    return ownership_of(file);
}

// Without LOCALAPPDATA the launcher's folder goes below the temporary folder, which on Windows is
// the user's own (%LOCALAPPDATA%\Temp, or what TMP names).
std::filesystem::path local_data_folder() { return temp_folder(); }

// The user's own folders already keep other users out on Windows: the new folder inherits that.
Status<FileError> create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return Err{FileError::from_call("CreateDirectoryW", ec)};
    return Ok{};
}

}  // namespace dm
