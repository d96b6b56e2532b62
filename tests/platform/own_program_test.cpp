/*
 * Checks that the program can name its own executable and argument list, and that a failed restart
 * reports its error. The executable path must already be canonical and, like argv[0], end in the
 * test binary's name. Restarting into a missing file gives no_such_file_or_directory with the
 * failing call named.
 */
#include "platform/own_program.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace dm {
namespace {

#ifdef _WIN32
constexpr const char* own_name = "test_platform.exe";
#else
constexpr const char* own_name = "test_platform";
#endif

TEST(OwnProgram, NamesItsOwnFileAndArguments) {
    auto file = own_executable();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), own_name);
    EXPECT_TRUE(std::filesystem::equivalent(*file, std::filesystem::canonical(*file)));

    auto arguments = own_arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(std::filesystem::path(arguments[0]).filename(), own_name);
}

TEST(OwnProgram, ARestartThatCannotStartReturnsTheCallsError) {
    test::TempDir dir;
    const OsError failed = restart_as(dir / "missing", {"missing"});
    EXPECT_EQ(failed, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(failed.call().empty()) << failed;
}

}  // namespace
}  // namespace dm
