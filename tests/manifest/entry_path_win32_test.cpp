// Manifest paths that only Windows treats specially are unsafe there.
#include <gtest/gtest.h>

#include "manifest/entry_path.h"
#include "platform/paths.h"

namespace dm {
namespace {

TEST(WindowsEntryPaths, DeviceNamesAndTrailingDotsOrSpacesAreUnsafe) {
    // Device names count whatever their case and extension, as "aux.pak" and "com1.dll" show. A
    // trailing dot or space in any component, such as "lang ", is also refused.
    for (const char* path : {"CON", "bin/NUL", "Data\\aux.pak", "bin/com1.dll", "Data/x.", "Data/x ", "lang /a"})
        EXPECT_FALSE(is_safe_entry_path(path)) << path;
    // "console.pak" only begins with a device name and is allowed, and a "." component is
    // accepted.
    for (const char* path : {"bin/tkclient_nourl.exe", "Data/console.pak", "lang/tr/Sound.qel", "a/./b"})
        EXPECT_TRUE(is_safe_entry_path(path)) << path;
}

TEST(WindowsEntryPaths, EntryFilesJoinWithBackslashes) {
    // Forward slashes in the entry become backslashes after the folder. part_file adds ".part" to
    // the full name.
    EXPECT_EQ(entry_file(path_from_utf8("C:\\Oyun ç"), "bin/a.dll"), path_from_utf8("C:\\Oyun ç\\bin\\a.dll"));
    EXPECT_EQ(part_file(path_from_utf8("C:\\Oyun ç\\bin\\a.dll")), path_from_utf8("C:\\Oyun ç\\bin\\a.dll.part"));
}

}  // namespace
}  // namespace dm
