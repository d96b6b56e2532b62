// The data protection key in a real keyring: a session bus of the test's own with an unlocked
// gnome-keyring-daemon on it, and this program run again inside it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "auth/session_file.h"
#include "fixture.h"
#include "platform/data_protection.h"
#include "testing/child_process.h"

extern char** environ;

namespace dm {
namespace {

// The parent sets this so that the run inside the session bus takes the child test while the outer
// test skips.
constexpr const char* child_marker = "DM_TEST_KEYRING_CHILD";

TEST(Keyring, HoldsTheKeyWhenASecretServiceAnswers) {
    // Inside the child, the parent test would start itself again, so it skips.
    if (std::getenv(child_marker)) GTEST_SKIP() << "the child's own run";
    test::AuthEnv env;
    // AuthEnv points XDG_RUNTIME_DIR here, and it is made owner-only before the bus and daemon
    // start.
    std::filesystem::create_directories(env.home() / "run");
    std::filesystem::permissions(env.home() / "run", std::filesystem::perms::owner_all);
    env.env().set(child_marker, "1");

    // The daemon is unlocked with the password on its stdin. Then the shell execs "$0", which is
    // the path passed after the script, running only the KeyringChild tests.
    const std::string script =
        "printf 'keyring password' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null "
        "&& exec \"$0\" --gtest_filter=KeyringChild.*";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // dbus-run-session gives the child a session bus of its own, ended when the child exits.
    const pid_t child = test::spawn({"dbus-run-session", "--", "sh", "-c", script, self});
    ASSERT_GT(child, 0);
    const int status = test::wait_status(child);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the session bus failed";
    // A skipped or crashed child can still exit 0, so the child also writes a marker file, and
    // only when nothing in it failed.
    EXPECT_TRUE(std::filesystem::exists(env.home() / "keyring-child-done")) << "the run inside did not finish";
    // The keyring file under XDG_DATA_HOME shows the daemon stored the secret, and the key file
    // must be absent.
    EXPECT_TRUE(std::filesystem::exists(env.home() / "data" / "keyrings" / "login.keyring"));
    EXPECT_FALSE(std::filesystem::exists(env.key_file())) << "the key went to a file despite the keyring";
}

// Run only inside the session bus of the test above.
TEST(KeyringChild, StoresAndUsesTheKey) {
    if (!std::getenv(child_marker)) GTEST_SKIP() << "run by Keyring.HoldsTheKeyWhenASecretServiceAnswers";
    // The keyring path must be taken, which needs the bus that dbus-run-session set up.
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    test::TempDir root;
    ASSERT_TRUE(save_session(root.path(), Saved{"demo", "keyring-token"}));
    EXPECT_EQ(test::read_file_text(root / "session.json").find("keyring-token"), std::string::npos);
    EXPECT_EQ(load_session(root.path())->remember, "keyring-token");

    // This schema reads the key directly, to check that it sits in the keyring under purpose
    // "session-token".
    static const SecretSchema schema = {
        "tr.orvane.dunmarrow.DataKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    GError* error = nullptr;
    gchar* key = secret_password_lookup_sync(&schema, nullptr, &error, "purpose", "session-token", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(key, nullptr);
    // 32 bytes in Base64 give 4 × ceil(32 / 3) = 44 characters.
    EXPECT_EQ(std::string(key).size(), 44u) << "32 bytes in Base64";
    secret_password_free(key);

    // The same key serves the next save.
    ASSERT_TRUE(save_session(root.path(), Saved{"demo", "second"}));
    EXPECT_EQ(load_session(root.path())->remember, "second");
    // A second save still writes no key file, so the keyring key was reused.
    EXPECT_FALSE(std::filesystem::exists(*user_key_file()));
    // The marker is written only when every check passed, and it is what the parent looks for.
    if (!::testing::Test::HasFailure()) test::write_file(std::string(std::getenv("HOME")) + "/keyring-child-done", "");
}

}  // namespace
}  // namespace dm
