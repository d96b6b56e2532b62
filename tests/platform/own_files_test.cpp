// Whose files the launcher may use on a shared machine, the user's own data folder, and reads of
// its own files that nothing can hold up.
#include "platform/own_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/posix_rules.h"
#include "testing/scoped_env.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using test::Special;
using test::SpecialFile;
using test::TempDir;

// A uid other than `me` and other than the administrator's 0, so a file it owns counts as another
// user's.
constexpr std::uint32_t other_user = 65534;  // nobody
constexpr std::uint32_t me = 1000;

// Each row is owner uid, mode bits and whether the file's group is the owner's private one, judged
// for `me`. The owner must be `me` or uid 0. After that, the world-write bit 0002 always means
// others can write, sticky bit or not. The group-write bit 0020 means the same unless the group is
// private. For example, 0664 sets 0020 but not 0002, so a shared group gives writable_by_others
// and a private one gives own; 0666 with a private group still has 0002 and gives
// writable_by_others.
TEST(OwnFiles, TheRuleOfOwnerAndWriteBits) {
    struct Row {
        const char* what;
        PosixFileFacts facts;
        Ownership expected;
    };
    const Row rows[] = {
        {"mine, private", {me, 0700}, Ownership::own},
        {"mine, readable by all", {me, 0644}, Ownership::own},
        {"the administrator's", {0, 0755}, Ownership::own},
        {"another user's", {other_user, 0700}, Ownership::other_owner},
        {"another user's, even in my private group", {other_user, 0770, true}, Ownership::other_owner},
        {"mine, writable by all", {me, 0666}, Ownership::writable_by_others},
        {"mine, a sticky folder writable by all", {me, 01777}, Ownership::writable_by_others},
        {"mine, writable by a shared group", {me, 0664, false}, Ownership::writable_by_others},
        {"mine, writable by my private group", {me, 0664, true}, Ownership::own},
        {"mine, by my private group and all", {me, 0666, true}, Ownership::writable_by_others},
    };
    for (const Row& r : rows) EXPECT_EQ(judge_posix_ownership(r.facts, me), r.expected) << r.what;
}

// A group is private only when it has at least one member and every member is the owner. Each uid
// whose primary group it is must equal `me`, and each listed member must match the name given
// second. An empty group is not private, and neither is one with a second user by either route.
TEST(OwnFiles, APrivateGroupHasItsOwnerAsOnlyMember) {
    EXPECT_TRUE(posix_group_is_private(me, "oyuncu", {me}, {}));
    EXPECT_TRUE(posix_group_is_private(me, "oyuncu", {me}, {"oyuncu"}));
    EXPECT_TRUE(posix_group_is_private(me, "oyuncu", {}, {"oyuncu"})) << "a listed member only";
    EXPECT_FALSE(posix_group_is_private(me, "oyuncu", {me, 1001}, {})) << "another user's primary group too";
    EXPECT_FALSE(posix_group_is_private(me, "oyuncu", {me}, {"oyuncu", "misafir"}));
    EXPECT_FALSE(posix_group_is_private(me, "oyuncu", {}, {"misafir"}));
    EXPECT_FALSE(posix_group_is_private(me, "oyuncu", {}, {})) << "a group of nobody";
}

// XDG data home is used only when absolute. An empty or relative one falls back to the home folder
// plus .local/share, and a trailing slash on home is not doubled. An empty or unset home falls
// back to the account's home, and with nothing usable the result is empty.
TEST(OwnFiles, TheDataHomeIsTheUsersOwnAndTheTemporaryFolderOnlyWithoutAHome) {
    using std::nullopt;
    using O = std::optional<std::string>;
    struct Row {
        O xdg, home, account;
        std::optional<std::filesystem::path> expected;
    };
    const Row rows[] = {
        {"/x/data", "/home/o", "/home/a", "/x/data"},
        {"relative/data", "/home/o", nullopt, "/home/o/.local/share"},
        {"", "/home/o/", nullopt, "/home/o/.local/share"},
        {nullopt, "", "/home/a", "/home/a/.local/share"},
        {nullopt, nullopt, "/home/a", "/home/a/.local/share"},
        {nullopt, "", "", nullopt},
        {nullopt, nullopt, nullopt, nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(posix_data_home(r.xdg, r.home, r.account), r.expected)
            << r.xdg.value_or("(unset)") << " " << r.home.value_or("(unset)") << " " << r.account.value_or("(unset)");
    }
    // The temporary folder joins the base with a prefix and the uid: "/tmp" and 1000 give
    // "/tmp/dunmarrow-1000".
    EXPECT_EQ(posix_private_temp_folder("/tmp", 1000).native(), "/tmp/dunmarrow-1000");
}

// The environment is read at each call, so unsetting XDG_DATA_HOME between calls moves the answer
// to HOME's .local/share.
TEST(OwnFiles, TheLocalDataFolderFollowsTheDataHome) {
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", "/x/data").set("HOME", "/home/o");
    EXPECT_EQ(local_data_folder().native(), "/x/data");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(local_data_folder().native(), "/home/o/.local/share");
}

// A file or folder as another user, or a careless one, left it: chown needs the administrator.
void plant_owner(const std::filesystem::path& path, std::uint32_t uid, std::uint32_t gid) {
    // An ASSERT inside a helper only returns from the helper, so the calling test goes on after a
    // failed chown.
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
}

// Modes 0666 and 0646 both set the world-write bit; the second is judged through an open
// descriptor. A missing path gives no value rather than a judgement.
TEST(OwnFiles, JudgesRealFilesByOwnerAndWriteBits) {
    TempDir dir;
    test::write_file(dir / "f", "{}");
    ::chmod((dir / "f").c_str(), 0644);
    EXPECT_EQ(ownership_at(dir / "f").value(), Ownership::own);
    EXPECT_EQ(ownership_at(dir.path()).value(), Ownership::own) << "a fresh temporary folder is 0700";
    ::chmod((dir / "f").c_str(), 0666);
    EXPECT_EQ(ownership_at(dir / "f").value(), Ownership::writable_by_others);
    ::chmod((dir / "f").c_str(), 0646);
    auto opened = open_for_reading(dir / "f");
    ASSERT_TRUE(opened);
    EXPECT_EQ(ownership_of(*opened).value(), Ownership::writable_by_others) << "judged by descriptor too";
    EXPECT_FALSE(ownership_at(dir / "missing"));

    // Everything below needs chown to another uid, so it runs only as uid 0.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs the administrator; run as root to see it";
    ::chmod((dir / "f").c_str(), 0644);
    plant_owner(dir / "f", other_user, other_user);
    EXPECT_EQ(ownership_at(dir / "f").value(), Ownership::other_owner);
    // Group-writable for the group of another user (nobody's nogroup): others can write it.
    plant_owner(dir / "f", ::geteuid(), other_user);
    ::chmod((dir / "f").c_str(), 0664);
    // The group case is checked only when a group with that id exists on this system.
    if (::getgrgid(other_user)) {
        EXPECT_EQ(ownership_at(dir / "f").value(), Ownership::writable_by_others);
    }
    EXPECT_EQ(ownership_problem("/tmp/Dunmarrow", Ownership::other_owner), "/tmp/Dunmarrow belongs to another user");
}

// umask is zeroed around the call so the 0700 seen afterwards comes from create_private_folder and
// not from the process mask. Missing parents and a trailing slash are handled, and an existing
// folder succeeds. A regular file at the path fails, and an empty path counts as success.
TEST(OwnFiles, APrivateFolderIsMadeForTheUserAlone) {
    TempDir dir;
    const mode_t old = ::umask(0);
    auto made = create_private_folder(dir / "a/b/Dunmarrow/");
    ::umask(old);
    ASSERT_TRUE(made) << made.error().message();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b/Dunmarrow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(create_private_folder(dir / "a/b/Dunmarrow")) << "an existing folder is fine";
    test::write_file(dir / "file", "");
    EXPECT_FALSE(create_private_folder(dir / "file"));
    EXPECT_TRUE(create_private_folder(""));
}

// Every read of the launcher's own files: nothing but a regular file is read, and nothing at the
// name can make the read wait.
class SpecialAtAFile : public ::testing::TestWithParam<Special> {};

// test::within gives no value if the read is still running after 5 seconds; the read limit is 1 <<
// 20 bytes. A made device may be refused at open with "Operation not permitted" before the kind
// check, so only that case skips the not_regular_text comparison.
TEST_P(SpecialAtAFile, IsRefusedAtOnce) {
    TempDir dir;
    auto special = SpecialFile::plant(GetParam(), dir / "config.json");
    if (!special) GTEST_SKIP() << "this system does not let the test make a " << special_name(GetParam());
    auto read = test::within(5s, *special, [&] { return read_file(dir / "config.json", 1 << 20); });
    ASSERT_TRUE(read) << "the read waited";
    ASSERT_FALSE(*read);
    if (GetParam() != Special::made_device || read->error() != "Operation not permitted") {
        EXPECT_EQ(read->error(), not_regular_text);
    }
}

// Each kind's special_name becomes its test instance name.
INSTANTIATE_TEST_SUITE_P(Kinds, SpecialAtAFile,
                         ::testing::Values(Special::fifo, Special::terminal, Special::zero_device,
                                           Special::made_device, Special::folder),
                         [](const auto& info) { return std::string(special_name(info.param)); });

}  // namespace
}  // namespace dm
