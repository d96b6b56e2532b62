// The key file of the data protection: a FIFO, a device or a folder there holds no key, and
// neither sealing nor opening waits on it.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using test::Special;
using test::SpecialFile;
using test::TempDir;

// Runs the test once for each kind of special file listed below.
class SpecialAtTheKeyFile : public ::testing::TestWithParam<Special> {};

// HOME and the XDG folders point into a fresh folder and the session bus address is removed, so
// user_key_file resolves inside it. The test is skipped where the system will not make that kind
// of special file. Otherwise protect and unprotect must each return within five seconds and give
// no result.
TEST_P(SpecialAtTheKeyFile, AtTheKeyFileIsNoKey) {
    TempDir home;
    test::ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_DATA_HOME", (home / "data").string()).unset(
        "DBUS_SESSION_BUS_ADDRESS").set("XDG_RUNTIME_DIR", (home / "run").string());
    auto special = SpecialFile::plant(GetParam(), *user_key_file());
    if (!special) GTEST_SKIP() << "this system does not let the test make a " << special_name(GetParam());
    auto sealed = test::within(5s, *special, [&] { return protect("token"); });
    ASSERT_TRUE(sealed) << "protect waited on the key file";
    EXPECT_FALSE(*sealed) << "a key file that is not a regular file holds no key";
    auto opened = test::within(5s, *special, [&] { return unprotect(std::string(1, '\x01') + std::string(64, 'x')); });
    ASSERT_TRUE(opened) << "unprotect waited on the key file";
    EXPECT_FALSE(*opened);
}

// Each instance's test name is the name of its special kind.
INSTANTIATE_TEST_SUITE_P(Kinds, SpecialAtTheKeyFile,
                         ::testing::Values(Special::fifo, Special::terminal, Special::zero_device,
                                           Special::made_device, Special::folder),
                         [](const auto& info) { return std::string(special_name(info.param)); });

}  // namespace
}  // namespace dm
