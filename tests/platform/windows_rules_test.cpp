/*
 * Tests Windows path and command-line rules as plain text functions: joining a name onto a base,
 * telling absolute paths apart, building a quoted command line and spotting reserved names.
 * Quoting is checked against fixed expected lines. It is also checked by splitting a built line
 * back with test::split_arguments and comparing it with the original arguments.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include "testing/windows_split.h"

namespace dm {
namespace {

using test::split_arguments;

// A separator is added only when the base lacks a trailing one, and an empty base gives the name
// alone. A bare drive stays drive-relative, as in "C:Dunmarrow", while "D:Games" gets a backslash.
// Slashes inside the name are kept as given.
TEST(WindowsRules, Join) {
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    };
    const Case cases[] = {
        {"C:\\Users\\Oyuncu\\AppData\\Local", "Dunmarrow", "C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow"},
        {"C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow", "config.json",
         "C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow\\config.json"},
        {"", "config.json", "config.json"},
        {"C:\\Games\\", "game", "C:\\Games\\game"},
        {"C:/Games/", "game", "C:/Games/game"},
        {"C:", "Dunmarrow", "C:Dunmarrow"},
        {"C:\\", "Dunmarrow", "C:\\Dunmarrow"},
        {"D:Games", "game", "D:Games\\game"},
        {"\\\\server\\share", "game", "\\\\server\\share\\game"},
        {"C:\\Games\\game", "bin/tkclient_nourl.exe", "C:\\Games\\game\\bin/tkclient_nourl.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_join(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(WindowsRules, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\Games", true},
        {"C:/Games", true},
        {"c:\\", true},
        {"C:\\Program Files\\Dunmarrow", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\Games", true},
        {"//server/share", true},
        {"\\\\.\\C:\\Games", true},
        {"\\\\?\\C:\\Games", true},
        {"\\\\?\\UNC\\server\\share", true},
        {"C:Games", false},
        {"C:", false},
        {"\\Games", false},
        {"/Games", false},
        {"Games", false},
        {"Games\\Dunmarrow", false},
        {"", false},
        {"1:\\Games", false},
        {"\\\\server", false},
        {"\\\\server\\", false},
        {"\\\\\\share", false},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_is_absolute(c.path), c.absolute) << c.path;
}

// The program is always quoted; an argument is quoted only when empty or when it holds a space or
// tab. A quote is escaped with a backslash and the backslashes right before it are doubled, so one
// backslash before a quote becomes three. Other backslashes stay single, except trailing ones
// inside quotes, which are doubled so the closing quote stays unescaped.
TEST(WindowsRules, CommandLineQuoting) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const char* exe = "C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe";
    const Case cases[] = {
        {{"-Publisher", "QZ", "-Language", "TR", "-ServerGroup", "DM_PROD", "-LoginID", "oyuncu", "-LoginOTP", "123456"},
         "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" -Publisher QZ -Language TR -ServerGroup "
         "DM_PROD -LoginID oyuncu -LoginOTP 123456"},
        {{"-LoginID", "iki kelime"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" -LoginID \"iki kelime\""},
        {{"a\tb"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" \"a\tb\""},
        {{""}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" \"\""},
        {{"say\"hi"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" say\\\"hi"},
        {{"a\\\"b"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" a\\\\\\\"b"},
        {{"C:\\dir\\"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" \"C:\\my dir\\\\\""},
        {{"a\\\\b"}, "\"C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe\" a\\\\b"},
    };
    for (const Case& c : cases) {
        auto line = windows_command_line(exe, c.args);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.line);
    }

    // Only arguments with spaces are quoted here, besides the program itself.
    auto reg = windows_command_line("reg", {"add", "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                                            "/d", "~ HIGHDPIAWARE", "/f"});
    ASSERT_TRUE(reg);
    EXPECT_EQ(*reg, "\"reg\" add \"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\" "
                    "/d \"~ HIGHDPIAWARE\" /f");

    // A program path containing a quote cannot be quoted and is refused.
    EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}));
}

TEST(WindowsRules, CommandLineSplitsBackIntoTheSameArguments) {
    // The round trip covers empty and blank arguments, lone quotes and backslashes, trailing
    // backslashes with and without spaces, and non-ASCII text.
    const std::vector<std::string> args = {
        "", " ", "plain", "two words", "tab\there", "\"", "\\", "\\\"", "end\\", "end \\", "end \\\\",
        "\"quoted\"", "a\\\\\"b", "C:\\Program Files\\", "ş ğ ü", "\\\\server\\share",
    };
    const std::string program = "C:\\Games\\bin\\tkclient_nourl.exe";
    auto line = windows_command_line(program, args);
    ASSERT_TRUE(line);
    std::string quoted_program = "\"" + program + "\" ";
    ASSERT_TRUE(line->starts_with(quoted_program)) << *line;
    EXPECT_EQ(split_arguments(std::string_view(*line).substr(quoted_program.size())), args) << *line;
}

// Device names match in any case and with any extension, even after a space as in "NUL .txt", and
// names ending in a dot or space are special. COM1 and LPT9 are devices but COM0 and COM10 are
// not, and "." and ".." are plain.
TEST(WindowsRules, DeviceNamesAndNamesEndingInADotOrASpaceAreSpecial) {
    for (const char* special : {"CON", "con", "Nul", "aux.txt", "PRN.tar.gz", "COM1", "lpt9.log", "NUL .txt", "a.",
                                "b ", "data..", "x. "})
        EXPECT_TRUE(windows_special_name(special)) << special;
    for (const char* plain : {"", ".", "..", "CONSOLE", "con_", "COM0", "COM10", "LPT", "nul-device", ".git", "a.b",
                              " leading", "ünlü"})
        EXPECT_FALSE(windows_special_name(plain)) << plain;
}

}  // namespace
}  // namespace dm
