#include "support/base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dm {
namespace {

TEST(Base64, DecodesOnlyWholePaddedStandardText) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"QUJD", std::string("ABC")},
        {"QUJDRA==", std::string("ABCD")},
        {"QUJDREU=", std::string("ABCDE")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {std::string("AAAA"), std::string(3, '\0')},
        // padding is required and ends the text
        {"QUJDRA", std::nullopt},
        {"QUJDRA=", std::nullopt},
        {"QUJDRA==QUJD", std::nullopt},
        {"QUJD=", std::nullopt},
        // no whitespace anywhere, not even a final newline
        {"QUJD\n", std::nullopt},
        {" QUJD", std::nullopt},
        {"QU JD", std::nullopt},
        // the URL-safe alphabet and other characters are not digits
        {"-_-_", std::nullopt},
        {"dW50cnVzdGVk*", std::nullopt},
        // a byte above 0x7f, which libsodium alone would take for "A"
        {"QUJ\xc3", std::nullopt},
        {"\x80\x80\x80\x80", std::nullopt},
        {"QUJD\xffQ==", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesWithPaddingAndReadsItsOwnOutputBack) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("ABCD"), "QUJDRA==");
    EXPECT_EQ(encode_base64("ABCDE"), "QUJDREU=");
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    for (std::size_t n = 0; n <= every_byte.size(); n += 37) {
        const std::string bytes = every_byte.substr(0, n);
        EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << n;
    }
}

}  // namespace
}  // namespace dm
