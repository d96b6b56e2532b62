#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include "platform/win32_support.h"

namespace dm {
namespace {

// Bound into every protected blob, so that another program's DPAPI data of this user does not
// open as ours, nor ours as theirs.
constexpr std::string_view entropy_label = "dunmarrow data protection";

DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return bytes;
}

}  // namespace

// The current user's scope: only this user, on this machine, can unprotect the bytes.
Result<std::string> protect(std::string_view bytes) {
    DATA_BLOB in = blob_of(bytes), entropy = blob_of(entropy_label), out{};
    if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail("the data could not be protected: " + win32::last_error().message());
    return take(out);
}

std::optional<std::string> unprotect(std::string_view bytes) {
    DATA_BLOB in = blob_of(bytes), entropy = blob_of(entropy_label), out{};
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return take(out);
}

}  // namespace dm
