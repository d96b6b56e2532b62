// session.json's token through DPAPI, the current user's scope.
#include <gtest/gtest.h>

#include "auth/session_file.h"
#include "platform/data_protection.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

// The saved file must hold the id in quotes and never the token in the clear, and load_session
// must return exactly what was saved.
TEST(WindowsSession, TheTokenRoundTripsThroughDpapiAndIsNeverInTheClear) {
    test::TempDir dir;
    const Saved saved{"oyuncu", "remember-token-0123456789abcdef"};
    ASSERT_TRUE(save_session(dir.path(), saved));
    const std::string file = test::read_file_text(dir / std::string(session_file_name));
    EXPECT_EQ(file.find(saved.remember), std::string::npos) << file;
    EXPECT_NE(file.find("\"oyuncu\""), std::string::npos) << file;
    EXPECT_EQ(load_session(dir.path()), saved);
}

// protect keeps all 16 bytes, including the embedded NUL. unprotect gives nullopt for plain text
// and for empty input.
TEST(WindowsSession, ProtectedBytesAreNotTheBytesAndComeBack) {
    const std::string secret("token\0with a NUL", 16);
    auto sealed = protect(secret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find("token"), std::string::npos);
    EXPECT_EQ(unprotect(*sealed), secret);
    EXPECT_EQ(unprotect("not protected at all"), std::nullopt);
    EXPECT_EQ(unprotect(""), std::nullopt);
}

}  // namespace
}  // namespace dm
