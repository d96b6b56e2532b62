/*
 * Checks that save_config writes a Config of install folder, dpi_fix and first-run flag as a fixed
 * five-line JSON file, config.json, in the data folder, and that load_config reads it back.
 * Loading accepts other key orders, extra keys and a three-element array. Any malformed,
 * oversized, missing or unreadable file gives defaults_for that folder and leaves the file as it
 * was. Saving creates the folder first and reports the file system's own message on failure. A
 * save cut short keeps the previous file readable.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "testing/file_size_limit.h"
#endif
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::TempDir;

// The defaults load_config falls back to: the install folder is the data folder itself, and both
// flags are false.
Config defaults_for(const std::filesystem::path& folder) { return Config{folder, false, false}; }

TEST(Config, WritesTheFiveLinesExactly) {
    TempDir dir;
    Config settings{"C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow", false, true};
    ASSERT_TRUE(save_config(dir.path(), settings));
    // Exact bytes: two-space indent, keys in install_dir, dpi_fix, first_run_done order, each
    // backslash of the Windows path doubled, and nothing after the closing brace.
    EXPECT_EQ(test::read_file_text(dir / "config.json"),
              "{\n"
              "  \"install_dir\": \"C:\\\\Users\\\\Oyuncu\\\\AppData\\\\Local\\\\Dunmarrow\",\n"
              "  \"dpi_fix\": false,\n"
              "  \"first_run_done\": true\n"
              "}");
}

TEST(Config, EscapesAndRoundTripsAwkwardPaths) {
    TempDir dir;
    // Holds a quotation mark, a tab, a backslash, Turkish letters, control characters with and
    // without short JSON escapes, and 0x7f.
    const std::string awkward = "/oyun \"klasörü\"\t\\ĞÜŞİÖÇ ığüşiöç\b\f\n\r\x01\x1f\x7f/";
    ASSERT_TRUE(save_config(dir.path(), Config{path_from_utf8(awkward), true, false}));
    EXPECT_EQ(test::read_file_text(dir / "config.json"),
              "{\n"
              "  \"install_dir\": \"/oyun \\\"klasörü\\\"\\t\\\\ĞÜŞİÖÇ ığüşiöç\\b\\f\\n\\r\\u0001\\u001f\x7f/\",\n"
              "  \"dpi_fix\": true,\n"
              "  \"first_run_done\": false\n"
              "}");
    EXPECT_EQ(load_config(dir.path()), (Config{path_from_utf8(awkward), true, false}));
}

TEST(Config, ReadsOtherOrdersExtraKeysAndTheArrayForm) {
    struct Case {
        const char* text;
        Config expected;
    };
    const Case cases[] = {
        {R"({"first_run_done":true,"extra":{"a":[1,null]},"dpi_fix":true,"install_dir":"/games"})", {"/games", true, true}},
        {" [\"/games\", false, true]\r\n\t ", {"/games", false, true}},
        {R"({"install_dir":"/g\u00fcn \ud83d\ude00","dpi_fix":false,"first_run_done":false,"install_dirs":1})",
         {path_from_utf8("/gün 😀"), false, false}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "config.json", c.text);
        EXPECT_EQ(load_config(dir.path()), c.expected) << c.text;
    }

    // The next save writes the three keys alone, in their order.
    TempDir dir;
    test::write_file(dir / "config.json", cases[0].text);
    // The round trip goes through Config, so the unknown "extra" key cannot reach the file.
    ASSERT_TRUE(save_config(dir.path(), load_config(dir.path())));
    EXPECT_EQ(test::read_file_text(dir / "config.json"),
              "{\n  \"install_dir\": \"/games\",\n  \"dpi_fix\": true,\n  \"first_run_done\": true\n}");
}

TEST(Config, BrokenFilesGiveTheDefaultsAndStayUntouched) {
    const std::string good = R"({"install_dir":"/games","dpi_fix":true,"first_run_done":true})";
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text is nearly valid. A byte-order mark, a duplicate key, a non-boolean or null value,
    // a wrong array length or a lone surrogate, even in an unused key, rejects the whole file.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"trailing comma", R"({"install_dir":"/games","dpi_fix":true,"first_run_done":true,})"},
        {"repeated dpi_fix", R"({"install_dir":"/games","dpi_fix":true,"dpi_fix":true,"first_run_done":true})"},
        {"1 for true", R"({"install_dir":"/games","dpi_fix":1,"first_run_done":true})"},
        {"text for true", R"({"install_dir":"/games","dpi_fix":"true","first_run_done":true})"},
        {"null", R"({"install_dir":null,"dpi_fix":true,"first_run_done":true})"},
        {"null file", "null"},
        {"missing key", R"({"install_dir":"/games","dpi_fix":true})"},
        {"four-element array", R"(["/games",true,true,true])"},
        {"two-element array", R"(["/games",true])"},
        {"lone surrogate", R"({"install_dir":"/g\udc00","dpi_fix":true,"first_run_done":true})"},
        {"lone surrogate in a further key", R"({"note":"\ud800","install_dir":"/g","dpi_fix":true,"first_run_done":true})"},
        {"invalid UTF-8", "{\"install_dir\":\"/g\xC3(\",\"dpi_fix\":true,\"first_run_done\":true}"},
        {"trailing content", good + "\n{}"},
        {"empty", ""},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)},
        {"over the size limit", good + std::string(max_config_size, ' ')},
    };
    // The size case pads valid JSON with max_config_size spaces, so only its byte count can reject
    // it.
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "config.json", c.text);
        EXPECT_EQ(load_config(dir.path()), defaults_for(dir.path())) << c.what;
        EXPECT_EQ(test::read_file_text(dir / "config.json"), c.text) << c.what;
    }
}

TEST(Config, MissingOrUnreadableFileGivesTheDefaults) {
    TempDir dir;
    EXPECT_EQ(load_config(dir / "nowhere"), defaults_for(dir / "nowhere"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "reading creates nothing";
    // A directory where the file should be counts as unreadable and gives the defaults, not an
    // error.
    std::filesystem::create_directory(dir / "config.json");
    EXPECT_EQ(load_config(dir.path()), defaults_for(dir.path()));
}

TEST(Config, SavingCreatesTheDataFolder) {
    TempDir dir;
    auto folder = dir / "Local/Dunmarrow";
    ASSERT_TRUE(save_config(folder, Config{folder, true, true}));
    EXPECT_EQ(load_config(folder), (Config{folder, true, true}));
}

TEST(Config, UncreatableDataFolderAnswersTheFileSystemsMessage) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    // The path runs through a regular file, so creating the folder fails, and the error is the
    // system's ENOTDIR text.
    auto saved = save_config(dir / "file/Dunmarrow", Config{"/games"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory");
}

TEST(Config, InvalidUnicodeInstallDirIsNotWritten) {
    TempDir dir;
#ifdef _WIN32
    const std::filesystem::path invalid = L"/games/\xD800";  // UTF-16's form: an unpaired surrogate
#else
    const std::filesystem::path invalid = "/games/\xFF";
#endif
    auto saved = save_config(dir / "data", Config{invalid});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    // The folder is made before the install path is encoded, so a bad path leaves an empty folder
    // but no config.json.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data")) << "the folder step has run";
    EXPECT_FALSE(std::filesystem::exists(dir / "data/config.json"));
}

TEST(Config, EmptyDataFolderIsTheCurrentFolder) {
    TempDir dir;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto saved = save_config("", Config{"", true, true});
    Config loaded = load_config("");
    // The working directory is restored before any ASSERT can return early from the test and leave
    // it changed for later tests.
    std::filesystem::current_path(old);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
    EXPECT_EQ(loaded, (Config{"", true, true}));
}

// The write is no longer in place: a write that fails part-way (here a file-size limit, as a full
// disk would) leaves the previous settings readable.
TEST(Config, FailedWriteKeepsThePreviousSettings) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process file size limit to make the write fail part-way";
#else
    TempDir dir;
    ASSERT_TRUE(save_config(dir.path(), Config{"/old", true, true}));
    const std::string before = test::read_file_text(dir / "config.json");

    Status<> saved = Ok{};
    {
        // Eight bytes is less than the new file, so the write fails part-way. The limit ends with
        // the block, so the checks below run without it.
        test::FileSizeLimit limit(8);
        saved = save_config(dir.path(), Config{"/a/much/longer/install/folder", false, true});
    }

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large");
    // The old file is unchanged byte for byte and still loads.
    EXPECT_EQ(test::read_file_text(dir / "config.json"), before);
    EXPECT_EQ(load_config(dir.path()), (Config{"/old", true, true}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
#endif
}

}  // namespace
}  // namespace dm
