/*
 * language_code reduces a requested language to en or tr, check_language_files demands that every
 * name in language_file_names under the source folder be a regular file or a link to one, and
 * copy_language_files copies them into Data, skipping a destination that a quick comparison judges
 * equal. The LanguageCopy fixture fills lang/tr with identical 100-byte files and opens the game
 * folder before each test. Destination files are given a fixed old modification time, so a file
 * that is rewritten shows a new time and one left alone keeps the old one.
 */
#include "game/language_files.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "testing/game_files.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::pattern;
using test::put_file;
using test::read_file_text;
namespace fs = std::filesystem;

TEST(LanguageFiles, CodeIsEnOnlyForTwoLettersEn) {
    // Only "en" in any letter case gives en; empty, regional forms, longer words, padded spaces
    // and a non-ASCII first letter all fall back to tr.
    for (const char* en : {"en", "EN", "En", "eN"}) EXPECT_EQ(language_code(en), "en") << en;
    for (const char* tr : {"tr", "TR", "", "e", "en-US", "english", "eng", " en", "en ", "\xD0\xB5n", "de"})
        EXPECT_EQ(language_code(tr), "tr") << tr;
    EXPECT_EQ(language_source_name("en"), "lang/en");
}

class LanguageCopy : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path source = dir / "game/lang/tr";
    fs::path data = dir / "game/Data";
    Folder game = [this] {
        for (auto name : language_file_names) put_file(source / name, pattern(100, 1));
        return Folder::open(dir / "game").value();
    }();

    // An old modification time, by which a file left alone is told from one written anew.
    static void age(const fs::path& file) {
        // Both access and modification times get one fixed old value; aged compares st_mtime with
        // that same value.
        const utimbuf old{946684800, 946684800};
        ASSERT_EQ(::utime(file.c_str(), &old), 0);
    }
    static bool aged(const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && st.st_mtime == 946684800;
    }
};

TEST_F(LanguageCopy, AllThreeMustBeRegularFilesBeforeAnythingIsCopied) {
    EXPECT_TRUE(check_language_files(game, "tr"));
    fs::create_directories(dir / "elsewhere");
    put_file(dir / "elsewhere/Sound.qel", "linked");
    fs::remove(source / "Sound.qel");
    // A link to a regular file passes, so the check follows links before judging the file type.
    fs::create_symlink(dir / "elsewhere/Sound.qel", source / "Sound.qel");
    EXPECT_TRUE(check_language_files(game, "tr"));  // a link to a file counts

    struct Breach {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Breach breaches[] = {
        {"missing", [](const fs::path&) {}},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(dir / "elsewhere", p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    // Each breach takes the place of fontconfig.ini and is then undone with a regular 100-byte
    // file, so the next breach starts from sources that pass.
    for (const Breach& b : breaches) {
        const auto file = source / "fontconfig.ini";
        fs::remove_all(file);
        b.make(file);
        auto checked = check_language_files(game, "tr");
        ASSERT_FALSE(checked) << b.name;
        EXPECT_EQ(checked.error(), "language_missing") << b.name;
        fs::remove_all(file);
        put_file(file, pattern(100, 1));
    }
}

TEST_F(LanguageCopy, CopiesWhatDiffersByTheQuickComparison) {
    const std::string big = pattern(20000, 7);
    std::string late_change = big;
    // With equal sizes, this change lies past the 8192 bytes the comparison reads, so the old
    // content is kept; the change at byte 8191 is the last one it still sees and causes a copy.
    late_change[9000] ^= 1;  // beyond the first 8192 bytes
    std::string early_change = big;
    early_change[8191] ^= 1;
    struct Row {
        const char* what;
        std::string source;
        std::optional<std::string> destination;
        bool copied;
    };
    const Row rows[] = {
        {"missing destination", big, std::nullopt, true},
        {"same bytes", big, big, false},
        {"same size, differs after 8192 bytes", big, late_change, false},
        {"same size, differs at byte 8191", big, early_change, true},
        {"other size", big, big.substr(0, 19999), true},
        {"empty over missing", "", std::nullopt, true},
        {"empty over empty", "", "", false},
        {"empty over something", "", "x", true},
    };
    for (const Row& r : rows) {
        fs::remove_all(data);
        put_file(source / "Sound.qel", r.source);
        // The other destinations are made identical and every destination is aged, so the final
        // check proves Sound.qel is the only file rewritten.
        for (auto name : language_file_names) {
            if (name != "Sound.qel") put_file(data / name, read_file_text(source / name));
        }
        if (r.destination) put_file(data / "Sound.qel", *r.destination);
        for (auto name : language_file_names) {
            if (fs::exists(data / name)) age(data / name);
        }
        ASSERT_TRUE(copy_language_files(game, "tr")) << r.what;
        EXPECT_EQ(!aged(data / "Sound.qel"), r.copied) << r.what;
        EXPECT_EQ(read_file_text(data / "Sound.qel"), r.copied ? r.source : *r.destination) << r.what;
        EXPECT_TRUE(aged(data / "YorlDB_Static2.qel") && aged(data / "fontconfig.ini")) << r.what;
    }
}

// A new copy has the source's permissions, as the system's copy gives it; one written over an
// old copy keeps that one's.
TEST_F(LanguageCopy, CreatesTheDataFolderAndNewCopiesLikeTheirSources) {
    // umask can only be read by setting it, so the old value is put straight back; a new copy gets
    // the source's mode less the umask, e.g. 0600 & ~022 stays 0600, while the existing copy keeps
    // 0664 although its source is 0640.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    fs::permissions(source / "Sound.qel", static_cast<fs::perms>(0600));
    fs::permissions(source / "fontconfig.ini", static_cast<fs::perms>(0640));
    put_file(data / "fontconfig.ini", "old");
    fs::permissions(data / "fontconfig.ini", static_cast<fs::perms>(0664));
    ASSERT_TRUE(copy_language_files(game, "tr"));
    for (auto name : language_file_names) EXPECT_EQ(read_file_text(data / name), pattern(100, 1));
    const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
    EXPECT_EQ(mode(data / "Sound.qel"), 0600u & ~umask);
    EXPECT_EQ(mode(data / "fontconfig.ini"), 0664u);
}

TEST_F(LanguageCopy, FailuresAreIoAndKeepWhatWasHandled) {
    // A file named Data blocks the folder and the copy answers io.
    put_file(dir / "game/Data", "a file where the folder should be");
    auto blocked = copy_language_files(game, "tr");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "io");

    fs::remove(dir / "game/Data");
    // The copy stops at the first failure and undoes nothing: the file before it keeps its new
    // copy, the one after it keeps its old bytes.
    fs::create_directories(data / "fontconfig.ini");  // the second copy is refused
    put_file(data / "Sound.qel", "old");
    auto refused = copy_language_files(game, "tr");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "io");
    EXPECT_EQ(read_file_text(data / "YorlDB_Static2.qel"), pattern(100, 1));  // the first one stays copied
    EXPECT_EQ(read_file_text(data / "Sound.qel"), "old");                     // the third was never reached
}

TEST_F(LanguageCopy, SpecialDestinationsNeitherHangNorLeadOutside) {
    fs::create_directories(data);
    fs::create_directories(dir / "outside");
    put_file(dir / "outside/target", "keep");
    fs::create_symlink(dir / "outside/target", data / "YorlDB_Static2.qel");
    fs::create_directory_symlink(dir / "outside", data / "fontconfig.ini");
    ASSERT_EQ(::mkfifo((data / "Sound.qel").c_str(), 0600), 0);

    // Links in Data are replaced by regular files rather than written through, nothing is added or
    // changed outside, and the pipe fails the call without blocking.
    EXPECT_FALSE(copy_language_files(game, "tr"));  // the pipe is refused, at once
    EXPECT_FALSE(fs::is_symlink(data / "YorlDB_Static2.qel"));
    EXPECT_EQ(read_file_text(data / "YorlDB_Static2.qel"), pattern(100, 1));
    EXPECT_FALSE(fs::is_symlink(data / "fontconfig.ini"));
    EXPECT_EQ(read_file_text(data / "fontconfig.ini"), pattern(100, 1));
    EXPECT_EQ(read_file_text(dir / "outside/target"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);

    // An empty source beside an empty pipe: same size, and the pipe gives no bytes without waiting.
    put_file(source / "Sound.qel", "");
    // An empty source matches the pipe's zero size, and the call returns true without waiting on
    // the pipe for bytes.
    EXPECT_TRUE(copy_language_files(game, "tr"));
}

}  // namespace
}  // namespace dm
