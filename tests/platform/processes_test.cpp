/*
 * Checks that list_processes names each process by its executable's file name. This covers the
 * test binary itself and a helper started under a name with a space and capitals, whose name must
 * survive deletion of its file. find_pid scans the list in order and returns a pointer into it, so
 * the list must outlive the pointer.
 */
#include "platform/processes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& list, std::int64_t pid) {
    for (const ProcessEntry& p : list) {
        if (p.pid == pid) return &p;
    }
    return nullptr;
}

TEST(Processes, ListsEveryProcessByItsExecutablesFileName) {
    test::TempDir dir;
    test::NamedProcess odd(dir / "bin", "Odd Name.EXE");
    auto list = list_processes();
#ifdef _WIN32
    const ProcessEntry* self = find_pid(list, ::GetCurrentProcessId());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, "test_platform.exe");
#else
    const ProcessEntry* self = find_pid(list, ::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, "test_platform");
#endif
    const ProcessEntry* child = find_pid(list, odd.pid());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, "Odd Name.EXE");
}

TEST(Processes, ARemovedExecutableKeepsItsName) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not remove the file of a running program";
#endif
    test::TempDir dir;
    test::NamedProcess gone(dir / "bin", "removed.exe");
    // Outside Windows a running program's file can be removed, and its entry must still carry the
    // name it was started under.
    std::filesystem::remove(dir / "bin/removed.exe");
    auto list = list_processes();
    const ProcessEntry* child = find_pid(list, gone.pid());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, "removed.exe");
}

}  // namespace
}  // namespace dm
