#include "platform/files.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using testing::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    testing::write_file(dir / "f", std::string(1000, 'x'));
    auto whole = read_file(dir / "f", 1000);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->size(), 1000u);

    auto over = read_file(dir / "f", 999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "File too large");

    auto missing = read_file(dir / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    EXPECT_FALSE(read_file(dir.path(), 10)) << "a folder is not a file";
    EXPECT_FALSE(read_file("/dev/zero", 1 << 20)) << "an endless file stops at the limit";
}

TEST(Files, CreatesFoldersWithTheirParents) {
    TempDir dir;
    EXPECT_TRUE(create_folders(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(create_folders(dir / "a/b/c")) << "an existing folder is fine";
    EXPECT_TRUE(create_folders("")) << "the current folder";

    testing::write_file(dir / "file", "x");
    auto onto_file = create_folders(dir / "file");
    ASSERT_FALSE(onto_file);
    EXPECT_FALSE(onto_file.error().empty());
    auto under_file = create_folders(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory");

    auto nul = create_folders(dir.path().string() + std::string("/x\0y", 4));
    ASSERT_FALSE(nul);
    EXPECT_FALSE(std::filesystem::exists(dir / "x")) << "the name must not be cut at the NUL";
}

TEST(Files, ReplaceWritesTheBytesAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "config.json", "first"));
    ASSERT_TRUE(replace_file(dir / "config.json", std::string("second\0bytes", 12)));
    EXPECT_EQ(testing::read_file_text(dir / "config.json"), std::string("second\0bytes", 12));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(Files, FailedReplaceKeepsTheOldContent) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "config.json", "old content"));
    {
        testing::FileSizeLimit limit(16);
        auto replaced = replace_file(dir / "config.json", std::string(4096, 'n'));
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "File too large");
    }
    EXPECT_EQ(testing::read_file_text(dir / "config.json"), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

    auto no_folder = replace_file(dir / "missing/config.json", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory");
}

}  // namespace
}  // namespace dm
