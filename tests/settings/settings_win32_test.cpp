// The settings' Windows services for real: the system's reg (Wine's own) and the folder variables.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/win32_support.h"
#include "settings/data_root.h"
#include "settings/dpi_fix.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

// The layer value that the registry holds for `client`, read straight from the registry.
std::optional<std::wstring> layer_of(const std::filesystem::path& client) {
    // RegGetValueW takes the subkey relative to HKEY_CURRENT_USER, so the hive prefix of
    // compat_layers_key is dropped.
    const std::wstring key = win32::widen(std::string(compat_layers_key).substr(5));  // after "HKCU\"
    wchar_t value[256];
    // Size is in bytes. A value longer than the buffer makes the call fail, and it then reads as
    // absent.
    DWORD size = sizeof value;
    // RRF_RT_REG_SZ also makes a value of another type read as absent.
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), client.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

TEST(WindowsRegistry, TheHighDpiValueIsAddedAndDeletedThroughTheSystemsReg) {
    // Checks that find_program resolves the system's reg before apply_dpi_fix relies on it.
    auto reg = find_program("reg");
    ASSERT_TRUE(reg) << reg.error();
    EXPECT_EQ(reg->stem(), "reg");
    test::TempDir dir;
    const auto game = dir.path() / path_from_utf8("Oyun ü");
    const auto client = game / "bin" / "tkclient_nourl.exe";
    ASSERT_TRUE(apply_dpi_fix(game, true));
    EXPECT_EQ(layer_of(client), win32::widen(high_dpi_layer));
    ASSERT_TRUE(apply_dpi_fix(game, true)) << "adding over the value replaces it without asking";
    ASSERT_TRUE(apply_dpi_fix(game, false));
    EXPECT_EQ(layer_of(client), std::nullopt);
    EXPECT_TRUE(apply_dpi_fix(game, false)) << "deleting what is not there is no failure";
}

TEST(WindowsFolders, DataRootFollowsLocalAppDataElseTheTemporaryFolder) {
    test::ScopedEnv env;
    // unset returns the ScopedEnv, so the calls chain.
    env.unset("DM_ROOT").set("LOCALAPPDATA", "C:\\Users\\Oyuncu Ç\\AppData\\Local");
    EXPECT_EQ(data_root(), path_from_utf8("C:\\Users\\Oyuncu Ç\\AppData\\Local\\Dunmarrow"));
    env.unset("LOCALAPPDATA");
    // On Windows, the fallback without LOCALAPPDATA is the temporary folder, unlike the data-home
    // rule used elsewhere.
    EXPECT_EQ(data_root(), temp_folder() / "Dunmarrow");
    // Shows that the fallback rests on a folder that exists.
    EXPECT_TRUE(std::filesystem::is_directory(temp_folder()));
}

}  // namespace
}  // namespace dm
