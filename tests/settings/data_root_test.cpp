/*
 * Checks how data_root picks the data folder from the environment. DM_ROOT is used exactly as
 * given when present. Otherwise it is LOCALAPPDATA joined with Dunmarrow, else an absolute
 * XDG_DATA_HOME or HOME/.local/share with Dunmarrow. TMPDIR is never used.
 */
#include "settings/data_root.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace dm {
namespace {

using test::ScopedEnv;

TEST(DataRoot, DmRootIsUsedExactlyAsGiven) {
    ScopedEnv env;
    env.set("LOCALAPPDATA", "/local");
    env.set("DM_ROOT", "relative/root/");
    EXPECT_EQ(data_root().native(), "relative/root/") << "no product folder, not made absolute";
    // A DM_ROOT that is present but empty still wins, giving an empty path.
    env.set("DM_ROOT", "");
    EXPECT_EQ(data_root().native(), "") << "set but empty: the current folder";
}

TEST(DataRoot, LocalAppDataJoinedWithTheProductFolder) {
    ScopedEnv env;
    env.unset("DM_ROOT");
    env.set("LOCALAPPDATA", "/home/oyuncu/.local/share");
    EXPECT_EQ(data_root().native(), "/home/oyuncu/.local/share/Dunmarrow");
    env.set("LOCALAPPDATA", "/home/oyuncu/.local/share/");
    // A trailing separator on the variable does not double the separator in the result.
    EXPECT_EQ(data_root().native(), "/home/oyuncu/.local/share/Dunmarrow");
    env.set("LOCALAPPDATA", "");
    EXPECT_EQ(data_root().native(), "Dunmarrow") << "present though empty";
}

TEST(DataRoot, TheUsersOwnDataHomeWhenLocalAppDataIsUnsetNeverTheSharedTemporaryFolder) {
    ScopedEnv env;
    env.unset("DM_ROOT");
    env.unset("LOCALAPPDATA");
    // TMPDIR is set only to show it is passed over.
    env.set("TMPDIR", "/var/tmp");
    env.set("HOME", "/home/oyuncu");
    env.set("XDG_DATA_HOME", "/home/oyuncu/data");
    EXPECT_EQ(data_root().native(), "/home/oyuncu/data/Dunmarrow");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(data_root().native(), "/home/oyuncu/.local/share/Dunmarrow");
    // A relative XDG_DATA_HOME is treated as if unset.
    env.set("XDG_DATA_HOME", "data");
    EXPECT_EQ(data_root().native(), "/home/oyuncu/.local/share/Dunmarrow") << "a relative data home is ignored";
}

}  // namespace
}  // namespace dm
