#include "support/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace dm {
namespace {

TEST(Utf8, ValidatesByTheWellFormedTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC3\xA7\xC4\x9F\xC4\xB1\xC5\x9F", true},  // çğış
        {"\xF0\x9F\x98\x80", true},                  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
        {"\xFF", false},
        {"\x80", false},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3", false},              // cut short
        {"a\xE2\x82", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyRepairReplacesEachMaximalSubpart) {
    EXPECT_EQ(to_valid_utf8("plain \xC3\xA7"), "plain \xC3\xA7");
    EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_valid_utf8("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");              // one for the cut sequence
    EXPECT_EQ(to_valid_utf8("\xFF\xFF"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // one each
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: three
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85", em = "\xE2\x80\x83";
    EXPECT_EQ(trim_white_space(" \t" + nbsp + "/games/x y" + ideographic + "\r\n" + nel + em), "/games/x y");
    EXPECT_EQ(trim_white_space("\v\f/a" + nbsp + "b "), "/a" + nbsp + "b");
    EXPECT_EQ(trim_white_space(" \t" + nbsp + " "), "");
    EXPECT_EQ(trim_white_space(""), "");
    // Not White_Space: zero-width space U+200B and the byte-order mark U+FEFF stay.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B/a\xEF\xBB\xBF"), "\xE2\x80\x8B/a\xEF\xBB\xBF");
    // An ill-formed byte is not white space.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(Utf8, LowerCasesByUnicodeRules) {
    EXPECT_EQ(to_lower("TKCLIENT_NOURL.EXE"), "tkclient_nourl.exe");
    EXPECT_EQ(to_lower("\xC3\x87\xC4\x9E\xC5\x9E\xC3\x96\xC3\x9C"), "\xC3\xA7\xC4\x9F\xC5\x9F\xC3\xB6\xC3\xBC");  // ÇĞŞÖÜ
    EXPECT_EQ(to_lower("I"), "i");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");   // İ: i and a combining dot above
    EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");       // KELVIN SIGN
    EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");    // Σ
    EXPECT_EQ(to_lower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret, outside the BMP
    EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace dm
