/*
 * Tests two ways of running another program. run_to_end starts a program, waits and gives its exit
 * code; ChildProcess::start runs one in a chosen folder and lets the caller poll exit_status.
 * find_program searches PATH in order, passing over entries that are not executable, and then
 * looks in the test binary's folder. Programs are small shell scripts written to temporary
 * folders, and failures to start come back as the system's error text. A death by signal maps to
 * 128 plus the signal number, and a dropped ChildProcess keeps running and is reaped without
 * leaving a zombie.
 */
#include "platform/child_process.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Writes a shell script with owner read, write and execute permission and returns its path; body
// follows the #! line.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto file = dir / name;
    test::write_file(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

TEST(ChildProcess, FindsProgramsOnPathInOrderThenBesideTheLauncher) {
    TempDir first, second;
    script(second, "tool", "exit 0\n");
    test::write_file(first / "tool", "not executable");  // skipped
    std::filesystem::create_directory(first / "tool2");      // a folder is no program
    ScopedEnv env;
    // first comes before second on PATH, but first's tool lacks execute permission, so the lookup
    // must pass it for second's.
    env.set("PATH", first.path().string() + ":" + second.path().string());
    auto found = find_program("tool");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, second / "tool");

    // Once first holds an executable tool, the earlier PATH entry wins.
    script(first, "tool", "exit 0\n");
    EXPECT_EQ(find_program("tool").value(), first / "tool");

    // The test program's own folder stands in for the launcher's: the reg stand-in is built there.
    env.set("PATH", first.path().string());
    auto beside = find_program("reg");
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(*beside, std::filesystem::path(DM_BINARY_DIR) / "reg");

    auto missing = find_program("no-such-tool-here");
    ASSERT_FALSE(missing);
    // A name found nowhere gives ENOENT's text.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ChildProcess, PassesEachArgumentWholeAndAnswersTheExitCode) {
    TempDir dir;
    auto log = dir / "args";
    // The script writes its argument count and then each argument, each ending in a NUL byte, and
    // exits 7. An argument that was split, joined or dropped would show in the log, and the 7
    // checks that the exit code comes back.
    auto tool = script(dir, "tool", "printf '%s\\0' \"$#\" \"$@\" > '" + log.string() + "'\nexit 7\n");
    auto code = run_to_end(tool, {"add", "a key with spaces", "", "quote\"d", "tab\there"});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7);
    using namespace std::string_literals;
    // The count 5, then each argument in order; the empty argument shows as two NULs in a row.
    EXPECT_EQ(test::read_file_text(log), "5\0add\0a key with spaces\0\0quote\"d\0tab\there\0"s);
}

TEST(ChildProcess, ReadsBothStreamsToTheEnd) {
    TempDir dir;
    // A megabyte on each stream, far past a pipe's buffer: a launcher that waits before reading,
    // or reads one stream only, never sees this end.
    auto tool = script(dir, "noisy",
                       "line=0123456789012345678901234567890123456789012345678901234567890123\n"
                       "i=0\nwhile [ $i -lt 16384 ]; do echo $line; echo $line >&2; i=$((i+1)); done\nexit 0\n");
    // The script writes 16384 lines of 65 bytes, about a megabyte, to each stream; the call must
    // return instead of blocking.
    auto code = run_to_end(tool, {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
    TempDir dir;
    auto out = dir / "stdin";
    // readlink on descriptor 0 records what stdin is, and read must hit end of input at once; exit
    // 1 would mean a line was read.
    auto tool = script(dir, "reader", "readlink /proc/self/fd/0 > '" + out.string() + "'\nif read x; then exit 1; fi\nexit 0\n");
    auto code = run_to_end(tool, {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::read_file_text(out), "/dev/null\n");
}

TEST(ChildProcess, FailuresToStartCarryTheSystemsText) {
    TempDir dir;
    auto missing = run_to_end(dir / "missing", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    auto garbage = dir / "garbage";
    // The file is executable but is neither a known binary nor a #! script, so starting it fails
    // with ENOEXEC's text.
    test::write_file(garbage, "\x01\x02 not a program");
    std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
    auto bad = run_to_end(garbage, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Exec format error");

    auto tool = script(dir, "tool", "exit 0\n");
    // An argument holding a NUL cannot become a C string, so it is refused with EINVAL's text
    // instead of being cut.
    auto nul = run_to_end(tool, {std::string("cut\0here", 8)});
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "Invalid argument");
}

TEST(ChildProcess, ASignalEndsWithANonZeroCode) {
    TempDir dir;
    // The shell sends itself signal 9, SIGKILL, so the expected code is 137.
    auto tool = script(dir, "killed", "kill -9 $$\n");
    auto code = run_to_end(tool, {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 128 + 9);
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// The state letter of /proc/PID/stat: Z for a zombie; empty once the process is gone entirely.
std::string process_state(long pid) {
    // The command name in stat sits in parentheses and may itself hold ')' or spaces, so the state
    // is read after the last ')', skipping one space. Text with no ')' gives the empty string.
    const auto stat = test::read_file_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos ? "" : stat.substr(close + 2, 1);
}

TEST(ChildProcessStart, RunsInItsFolderWithTheLaunchersEnvironmentAndAnswersItsEnd) {
    TempDir dir, folder;
    auto log = dir / "seen";
    auto tool = script(dir, "tool",
                       "{ pwd; printf '%s\\n' \"$DM_CHILD_PROBE\" \"$#\" \"$@\"; } > '" + log.string() +
                           "'\nread line < '" + (dir / "go").string() + "'\nexit 5\n");
    // A FIFO: the script's read blocks until the test writes to it, so the child is still running
    // at the first check.
    ASSERT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
    ScopedEnv env;
    env.set("DM_CHILD_PROBE", "inherited");
    // The working folder differs from the script's own folder, so the pwd line shows that the
    // folder was applied.
    auto child = ChildProcess::start(tool, {"a b", "", "c"}, folder.path());
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(child->exit_status());  // still waiting for its go
    test::write_file(dir / "go", "go\n");
    std::optional<int> status;
    // Polls up to 100 times at 20 ms, about two seconds, for the exit.
    for (int i = 0; i < 100 && !status; ++i) {
        status = child->exit_status();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 5);
    // The log holds the working folder, the inherited variable, the count 3, and then each
    // argument on its own line, the empty one as an empty line.
    EXPECT_EQ(test::read_file_text(log), folder.path().string() + "\ninherited\n3\na b\n\nc\n");
}

TEST(ChildProcessStart, LettingGoLeavesItRunningAndNoZombieBehind) {
    TempDir dir;
    auto tool = script(dir, "tool", "sleep 0.3\n");
    long pid = 0;
    {
        auto child = ChildProcess::start(tool, {}, dir.path());
        ASSERT_TRUE(child) << child.error();
        // child goes out of scope at the brace below while the script is still sleeping.
        pid = child->pid();
    }
    EXPECT_NE(process_state(pid), "");  // still there
    std::string state = "R";
    // Polls for about two seconds. A zombie still has a stat file with state Z, so the state is
    // empty only once the process has been reaped.
    for (int i = 0; i < 100 && !state.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = process_state(pid);
    }
    EXPECT_EQ(state, "");  // ended and collected
}

TEST(ChildProcessStart, FailsWithTheSystemsText) {
    TempDir dir;
    EXPECT_EQ(ChildProcess::start(dir / "missing", {}, dir.path()).error(), "No such file or directory");
    // A folder given as the program fails with EACCES's text.
    EXPECT_EQ(ChildProcess::start(dir.path(), {}, dir.path()).error(), "Permission denied");
    auto tool = script(dir, "tool", "exit 0\n");
    // A missing working folder fails at start with ENOENT's text.
    EXPECT_EQ(ChildProcess::start(tool, {}, dir / "no-folder").error(), "No such file or directory");
    EXPECT_EQ(ChildProcess::start(tool, {std::string("a\0b", 3)}, dir.path()).error(), "Invalid argument");
}

}  // namespace
}  // namespace dm
