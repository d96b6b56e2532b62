/*
 * Tests the file helpers: whole-file reads under a size limit, folder creation, replace_file,
 * which either writes all of the new content or keeps the old, and Folder, a handle through which
 * names below one root are opened, created, moved and removed. Folder refuses symbolic links with
 * ELOOP and names that leave the root with EXDEV. Only open_target_for_reading and target_info may
 * follow a link at the last name. Opening a FIFO never blocks, durable_move renames a written part
 * file over whatever holds the destination, and create_file_like copies another file's
 * permissions. Errors are FileError values that compare with std::errc, name the failed system
 * call and keep the system's message.
 */
#include "platform/files.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::TempDir;

// Sorted, so the check for leftover temporary files does not depend on directory order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    test::write_file(dir / "f", std::string(1000, 'x'));
    // A limit equal to the size succeeds, while a limit of 999 fails with EFBIG's text.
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
    // /dev/zero never ends, so the read must stop at the 1 MiB limit and fail instead of running
    // on.
    EXPECT_FALSE(read_file("/dev/zero", 1 << 20)) << "an endless file stops at the limit";
}

TEST(Files, CreatesFoldersWithTheirParents) {
    TempDir dir;
    EXPECT_TRUE(create_folders(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(create_folders(dir / "a/b/c")) << "an existing folder is fine";
    EXPECT_TRUE(create_folders("")) << "the current folder";

    test::write_file(dir / "file", "x");
    // An existing file at the path fails; the test asks only that the error text is not empty.
    auto onto_file = create_folders(dir / "file");
    ASSERT_FALSE(onto_file);
    EXPECT_FALSE(onto_file.error().empty());
    auto under_file = create_folders(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory");

    // The path holds a NUL; the call must fail, and no folder named "x" may appear.
    auto nul = create_folders(dir.path().string() + std::string("/x\0y", 4));
    ASSERT_FALSE(nul);
    EXPECT_FALSE(std::filesystem::exists(dir / "x")) << "the name must not be cut at the NUL";
}

TEST(Files, ReplaceWritesTheBytesAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "config.json", "first"));
    // Content with a NUL is written whole: 12 bytes, not 6.
    ASSERT_TRUE(replace_file(dir / "config.json", std::string("second\0bytes", 12)));
    EXPECT_EQ(test::read_file_text(dir / "config.json"), std::string("second\0bytes", 12));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(Files, FailedReplaceKeepsTheOldContent) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "config.json", "old content"));
    {
        // With FileSizeLimit(16) in force, the 4096-byte write fails with EFBIG's text. Afterwards
        // the old content must be intact and no temporary file left.
        test::FileSizeLimit limit(16);
        auto replaced = replace_file(dir / "config.json", std::string(4096, 'n'));
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "File too large");
    }
    EXPECT_EQ(test::read_file_text(dir / "config.json"), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

    // A missing parent folder is not created; the call fails with ENOENT's text.
    auto no_folder = replace_file(dir / "missing/config.json", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory");
}

// Below a folder nothing is reached through a link or outside it, and no open waits.
class Below : public ::testing::Test {
protected:
    TempDir dir;
    TempDir outside;
    std::filesystem::path root = dir / "game";
    // Relies on declaration order: dir and root are initialized before this lambda creates the
    // root and opens the handle every test uses.
    Folder folder = [this] {
        std::filesystem::create_directories(root);
        return Folder::open(root).value();
    }();
};

TEST_F(Below, RefusesLinksAndWaysOut) {
    test::write_file(outside / "target", "outside");
    std::filesystem::create_symlink(outside / "target", root / "file-link");
    std::filesystem::create_directory_symlink(outside.path(), root / "dir-link");
    // A link as the last name or along the way gives ELOOP, a name that leaves the root by ".." or
    // by being absolute gives EXDEV, and an embedded NUL gives EINVAL. read_write_create is used
    // so that a followed link or an escaping name would have created or changed a file.
    const std::pair<std::string, std::errc> rows[] = {
        {"file-link", std::errc::too_many_symbolic_link_levels},
        {"dir-link/target", std::errc::too_many_symbolic_link_levels},
        {"../game/x", std::errc::cross_device_link},
        {"/etc/passwd", std::errc::cross_device_link},
        {std::string("a\0b", 3), std::errc::invalid_argument},
    };
    for (const auto& [name, code] : rows) {
        auto opened = folder.open_file(name, OpenMode::read_write_create);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error(), code) << name << ": " << opened.error().message();
    }
    // The outside target is unchanged, and info reports the link itself as a link, without
    // following it.
    EXPECT_EQ(test::read_file_text(outside / "target"), "outside");
    EXPECT_EQ(folder.info("file-link")->kind, FileKind::link);
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST_F(Below, MakeFoldersReplacesALinkInTheWay) {
    std::filesystem::create_directory_symlink(outside.path(), root / "bin");
    // make_folders removes the link at bin and makes a real folder there, so nothing is created in
    // the link's target.
    auto bin = folder.make_folders("bin/sub");
    ASSERT_TRUE(bin) << bin.error().message();
    ASSERT_TRUE(bin->open_file("x", OpenMode::write_truncate));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "bin/sub/x"));
    EXPECT_FALSE(std::filesystem::is_symlink(root / "bin"));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

    test::write_file(root / "plain", "a file where a folder goes");
    // A regular file in the way is not replaced; the call fails with ENOTDIR.
    auto onto_file = folder.make_folders("plain/sub");
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error(), std::errc::not_a_directory);
}

TEST_F(Below, OpeningAFifoDoesNotWait) {
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    // Each mode returns at once on a FIFO with no other end, and the opened file reports kind
    // other.
    for (auto mode : {OpenMode::read, OpenMode::read_write, OpenMode::read_write_create}) {
        auto opened = folder.open_file("pipe", mode);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(opened->info()->kind, FileKind::other);
    }
    EXPECT_TRUE(folder.remove("pipe"));
    EXPECT_FALSE(std::filesystem::exists(root / "pipe"));
}

TEST_F(Below, WritesMovesDurablyAndLocks) {
    auto file = folder.open_file("a.part", OpenMode::create_new);
    ASSERT_TRUE(file);
    // create_new refuses a name that already exists with EEXIST.
    EXPECT_EQ(folder.open_file("a.part", OpenMode::create_new).error(), std::errc::file_exists);
    ASSERT_TRUE(file->write_all(std::string(3 << 20, 'q')));
    EXPECT_EQ(*file->length(), 3u << 20);
    // After the file is cut to two bytes and written, it must read "qqrs", so the next write lands
    // right after the kept bytes.
    ASSERT_TRUE(file->resize_to(2));
    ASSERT_TRUE(file->write_all(std::string_view("rs")));
    // try_lock answers true when this descriptor gets the lock and false when another descriptor
    // holds it.
    EXPECT_EQ(*file->try_lock(), true);
    auto other = folder.open_file("a.part", OpenMode::read);
    EXPECT_EQ(*other->try_lock(), false) << "a second descriptor, as another process has";

    std::filesystem::create_symlink(outside / "victim", root / "a");  // a link at the destination
    // The destination is a link to a path outside the root. The move replaces the link itself, so
    // nothing appears at the link's target.
    ASSERT_TRUE(durable_move(*file, folder, "a.part", "a"));
    EXPECT_EQ(test::read_file_text(root / "a"), "qqrs");
    EXPECT_FALSE(std::filesystem::exists(outside / "victim"));
    // move also keeps both names below the root.
    EXPECT_FALSE(folder.move("a", "../b"));
}

TEST_F(Below, AFileThatIsOnlyReadMayBeALinkAtItsLastName) {
    test::write_file(outside / "target", "outside");
    ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
    std::filesystem::create_directories(root / "lang");
    std::filesystem::create_symlink(outside / "target", root / "lang/file-link");
    std::filesystem::create_symlink(outside / "pipe", root / "lang/pipe-link");
    std::filesystem::create_directory_symlink(outside.path(), root / "dir-link");

    // target_info follows the last link: 7 is the length of "outside".
    EXPECT_EQ(folder.target_info("lang/file-link")->length, 7u);
    auto linked = folder.open_target_for_reading("lang/file-link");
    ASSERT_TRUE(linked) << linked.error().message();
    char bytes[16];
    EXPECT_EQ(*linked->read(bytes), 7u);
    // A FIFO behind a link also opens at once, and kind other shows it is not a regular file.
    auto pipe = folder.open_target_for_reading("lang/pipe-link");  // at once, with no writer
    ASSERT_TRUE(pipe) << pipe.error().message();
    EXPECT_EQ(pipe->info()->kind, FileKind::other);
    EXPECT_EQ(folder.target_info("lang/pipe-link")->kind, FileKind::other);

    // A link on the way: ELOOP or ENOTDIR, as for every name below the folder.
    const auto refused = [](const FileError& e) {
        return e == std::errc::too_many_symbolic_link_levels || e == std::errc::not_a_directory;
    };
    EXPECT_PRED1(refused, folder.target_info("dir-link/target").error());
    EXPECT_PRED1(refused, folder.open_target_for_reading("dir-link/target").error());
    // Leaving the root by ".." is refused with EXDEV even when the path comes back into it.
    EXPECT_EQ(folder.open_target_for_reading("../game/lang/file-link").error(), std::errc::cross_device_link);
}

TEST_F(Below, NewFilesLikeAnotherAndExecutionThroughTheDescriptor) {
    test::write_file(root / "model", "x");
    // The new file must get 0604 with the umask bits removed.
    std::filesystem::permissions(root / "model", static_cast<std::filesystem::perms>(0604));
    auto model = folder.open_file("model", OpenMode::read);
    auto made = folder.create_file_like("made", *model);
    ASSERT_TRUE(made) << made.error().message();
    // The umask can be read only by setting it, so the old mask is set back at once.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(root / "made").permissions()), 0604 & ~umask);
    std::filesystem::create_symlink(outside / "victim", root / "link");
    // A link at the new name counts as existing: EEXIST, and nothing is created at its target.
    EXPECT_EQ(folder.create_file_like("link", *model).error(), std::errc::file_exists);
    EXPECT_FALSE(std::filesystem::exists(outside / "victim"));

    // Each read permission gains its execute permission; a folder is left as it is.
    ASSERT_TRUE(model->allow_execution());
    // 0604 has read for owner and others, so each gains execute: 0705. The group had no read bit
    // and gains nothing.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(root / "model").permissions()), 0705u);
    auto self = folder.open_folder(".");
    ASSERT_TRUE(self);
    const auto before = std::filesystem::status(root).permissions();
    // dup gives the File its own descriptor, so closing it leaves self's open. allow_execution on
    // a folder must succeed and change nothing.
    ASSERT_TRUE(File(::dup(self->native())).allow_execution());
    EXPECT_EQ(std::filesystem::status(root).permissions(), before);
}

TEST(FileErrors, StorageFullAndNames) {
    // ENOSPC and EDQUOT count as storage full; EIO does not.
    EXPECT_TRUE(is_storage_full({ENOSPC, std::generic_category()}));
    EXPECT_TRUE(is_storage_full({EDQUOT, std::generic_category()}));
    EXPECT_FALSE(is_storage_full({EIO, std::generic_category()}));
    EXPECT_EQ(error_text(ENOENT), "No such file or directory");
    // A name with a NUL cannot be held, and file_length refuses such a path with EINVAL.
    EXPECT_FALSE(can_hold_name(std::string("data.bin\0", 9)));
    EXPECT_EQ(file_length(std::string("/etc/passwd\0x", 13)).error(), std::errc::invalid_argument);
}

// A failed call's error names the call; its message stays the system's own description, and its
// code compares as before.
TEST(FileErrors, NameTheCallThatFailed) {
    TempDir dir;
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    struct Row {
        const char* what;
        Status<FileError> outcome;
        std::string_view call;
    };
    // Each row fails on a missing name in a different call, so each error's call() must name that
    // system call.
    const Row rows[] = {
        {"open by path", [&]() -> Status<FileError> {
             if (auto f = open_for_reading(dir / "missing"); !f) return Err{f.error()};
             return Ok{};
         }(), "open"},
        {"stat by path", [&]() -> Status<FileError> {
             if (auto f = file_info(dir / "missing"); !f) return Err{f.error()};
             return Ok{};
         }(), "stat"},
        {"unlink by path", remove_file(dir / "missing"), "unlink"},
        {"rename in a folder", folder->move("missing", "b"), "renameat"},
        {"unlink in a folder", folder->remove("missing"), "unlinkat"},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(row.outcome) << row.what;
        EXPECT_EQ(row.outcome.error().call(), row.call) << row.what;
        EXPECT_EQ(row.outcome.error(), std::errc::no_such_file_or_directory) << row.what;
        EXPECT_EQ(row.outcome.error().message(), "No such file or directory") << row.what;
        EXPECT_EQ(row.outcome.error().describe(), std::string(row.call) + ": No such file or directory") << row.what;
    }

    // A rule of ours, not a call, refused the name.
    auto refused = file_length(std::string("a\0b", 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().call(), "");
    EXPECT_EQ(refused.error().describe(), "Invalid argument");

    // The full-disk test reads the code whatever the call.
    File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    auto written = full.write_all(std::string_view("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().call(), "write");
    EXPECT_TRUE(is_storage_full(written.error()));
}

}  // namespace
}  // namespace dm
