/*
 * Tests the updater's minisign reader and verifier against signatures that the real minisign
 * program makes with the committed development key pair. Before each fixture test, MinisignTest
 * writes an artifact of about 100 KB into a fresh folder and loads the development public key.
 * Tampering cases split a signature file into its four lines, edit one line or the artifact bytes,
 * and join the lines again. The result must still parse, yet fail to verify for the stated reason.
 * The format tests do not run the program.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/temp_dir.h"
#include "updater/minisign_program.h"

namespace dm {
namespace {

using test::SignForm;

// Encodes with padding in libsodium's original Base64 alphabet. The encoded-length macro counts
// the terminating NUL, which resize drops.
std::string b64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Returns only lines that end in a newline; any text after the last newline is dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Ends every line with a newline, so it undoes lines_of for text that ends in one.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Flips one bit of the decoded bytes of `line` at `index`.
std::string flip_in_base64(const std::string& line, std::size_t index) {
    // A buffer as long as the text is enough, because decoded bytes are fewer than the characters.
    // index must be below the decoded length.
    std::vector<unsigned char> raw(line.size());
    std::size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    raw[index] ^= 0x01;
    // Encodes just the decoded length again, so the line keeps its size.
    return b64(raw.data(), length);
}

class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The explicit length 24 keeps the leading 0x7f byte together with the text. The 100000
        // extra bytes make the file longer than the 1000-byte split used when hashing in pieces.
        test::write_file(artifact, std::string("\x7f" "ELF new launcher bytes\n", 24) + std::string(100000, 'q'));
        auto key = parse_public_key(test::read_file_text(test::dev_public_key));
        ASSERT_TRUE(key) << key.error();
        dev_key = *key;
    }
    std::string bytes() const { return test::read_file_text(artifact); }

    test::TempDir dir;
    // Declared after dir, so dir is constructed first and artifact can be built from its path.
    std::filesystem::path artifact = dir / "dunmarrow";
    MinisignKey dev_key;
};

TEST_F(MinisignTest, SignaturesOfTheRealProgramVerifyInBothForms) {
    for (auto form : {SignForm::prehashed, SignForm::legacy}) {
        auto text = test::minisign_sign(test::dev_secret_key, artifact, "dunmarrow 0.0.3 linux-x86_64", form);
        auto sig = parse_signature(text);
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->form, form == SignForm::legacy ? MinisignSignature::Form::legacy
                                                       : MinisignSignature::Form::prehashed);
        EXPECT_EQ(sig->trusted_comment, "dunmarrow 0.0.3 linux-x86_64");
        EXPECT_EQ(key_id_text(sig->key_id), "B98591F901BC81C9");
        auto ok = verify(dev_key, *sig, bytes());
        EXPECT_TRUE(ok) << ok.error();
        // Two updates split at byte 1000 must give the digest of the whole file. For a legacy
        // signature, verify_digest must refuse.
        if (form == SignForm::prehashed) {
            MinisignHasher hasher;
            const auto all = bytes();
            hasher.update(std::span(all).first(1000));
            hasher.update(std::span(all).subspan(1000));
            EXPECT_TRUE(verify_digest(dev_key, *sig, hasher.finish()));
        } else {
            EXPECT_FALSE(verify_digest(dev_key, *sig, MinisignDigest{}));
        }
        // Windows line ends and a missing last one read the same.
        std::string crlf;
        for (const auto& l : lines_of(text)) crlf += l + "\r\n";
        // Drops the final CRLF, so the text also lacks its last line end.
        crlf.resize(crlf.size() - 2);
        auto again = parse_signature(crlf);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(verify(dev_key, *again, bytes()));
    }
}

TEST_F(MinisignTest, AnyChangeIsRefused) {
    for (auto form : {SignForm::prehashed, SignForm::legacy}) {
        const auto text = test::minisign_sign(test::dev_secret_key, artifact, "dunmarrow 0.0.3 linux-x86_64", form);
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 4u);
        // Each case changes one thing and names text that the refusal must contain. Indices 3 and
        // 30 fall in the key id and the signature bytes of minisign's layout: two algorithm bytes,
        // eight key id bytes, then 64 signature bytes. The global signature covers the trusted
        // comment, so changing either one fails that check.
        struct Case {
            const char* name;
            std::function<void(std::vector<std::string>&, std::string&)> change;
            const char* why;
        } cases[] = {
            {"artifact byte", [](auto&, std::string& b) { b[12] ^= 0x20; }, "does not match the file"},
            {"artifact cut", [](auto&, std::string& b) { b.pop_back(); }, "does not match the file"},
            {"signature byte", [](auto& l, auto&) { l[1] = flip_in_base64(l[1], 30); }, "does not match the file"},
            {"key id", [](auto& l, auto&) { l[1] = flip_in_base64(l[1], 3); }, "made with key"},
            {"trusted comment", [](auto& l, auto&) { l[2] = "trusted comment: dunmarrow 0.0.4 linux-x86_64"; },
             "global signature"},
            {"global signature", [](auto& l, auto&) { l[3] = flip_in_base64(l[3], 10); }, "global signature"},
        };
        for (const auto& c : cases) {
            auto changed = lines;
            auto body = bytes();
            c.change(changed, body);
            auto sig = parse_signature(join(changed));
            // Every change leaves the file well-formed, so the refusal must come from verify, not
            // from parsing.
            ASSERT_TRUE(sig) << c.name << ": " << sig.error();
            auto result = verify(dev_key, *sig, body);
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().find(c.why), std::string::npos) << c.name << ": " << result.error();
        }
        // The untrusted comment is just that.
        auto relabelled = lines;
        // Only the untrusted comment lies outside both signatures, so rewriting it still verifies.
        relabelled[0] = "untrusted comment: anything at all";
        EXPECT_TRUE(verify(dev_key, parse_signature(join(relabelled)).value(), bytes()));
    }
}

TEST_F(MinisignTest, AnotherKeyIsRefused) {
    auto [secret, pub] = test::minisign_generate(dir.path());
    // Signed with the new secret key, so the signature carries that key's id and verify stops at
    // the key comparison.
    auto sig = parse_signature(test::minisign_sign(secret, artifact, "dunmarrow 0.0.3 linux-x86_64")).value();
    auto refused = verify(dev_key, sig, bytes());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not with the trusted key B98591F901BC81C9"), std::string::npos) << refused.error();
    // The same signature under the dev key's id: the key id passes, the signature does not.
    auto other = parse_public_key(test::read_file_text(pub)).value();
    EXPECT_TRUE(verify(other, sig, bytes()));
    // With the trusted key's id swapped in, the id comparison passes and only the Ed25519 check is
    // left to refuse it.
    sig.key_id = dev_key.key_id;
    auto forged = verify(dev_key, sig, bytes());
    ASSERT_FALSE(forged);
    EXPECT_NE(forged.error().find("does not match the file"), std::string::npos) << forged.error();
}

TEST(MinisignFormat, PublicKeysAsTheConfigurationHoldsThem) {
    const std::string file = test::read_file_text(test::dev_public_key);
    // The configuration holds a whole public key file as Base64, and decode_base64_text must give
    // back the exact bytes.
    const std::string base64 = b64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    auto decoded = decode_base64_text(base64);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, file);
    auto key = parse_public_key(*decoded);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key_id_text(key->key_id), "B98591F901BC81C9");
    EXPECT_TRUE(parse_public_key(lines_of(file)[1]));  // the bare key line
    // Refused: empty text, text that is not Base64, a comment with no key line, a wrong first-line
    // prefix, and two altered key lines.
    for (const char* bad : {"", "not base64!\n", "untrusted comment: x\n", "comment: x\nRWTJgbwB\n",
                            "untrusted comment: x\nRWTJgbwB+ZGFuegBfcUse/OM6p+8/omz84jFySOO/RfSKI7ZR5L9aEQ=\n",
                            "untrusted comment: x\nUWTJgbwB+ZGFuegBfcUse/OM6p+8/omz84jFySOO/RfSKI7ZR5L9aEQQ\n"})
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    EXPECT_FALSE(decode_base64_text("dW50cnVzdGVk*"));
    // A byte above 0x7f is no Base64 digit, whatever libsodium's decoder makes of it.
    EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWTJgbw\xbc+ZGFuegBfcUse/OM6p+8/omz84jFySOO/RfSKI7ZR5L9aEQQ\n"));
    // Bytes at or above 0x80 inside otherwise valid Base64 make the whole text invalid.
    for (const char* bad : {"QQ\xc3Q", "\x80\x80\x80\x80", "QUJD\xffQ=="}) EXPECT_FALSE(decode_base64_text(bad)) << bad;
}

TEST(MinisignFormat, MalformedSignatureFilesAreRefused) {
    const std::string sig_line = "RUTJgbwB+ZGFueaQ89nbMSDFqQWe49pvKFDxmwLR1es6ZFvCoTZS2NSvc30tLZNpWziva2Lvl0ariYUzqXh4yDNoc4idPounuQU=";
    const std::string global = "jI3b0PNSa8mDqtXYHPLmvQBbQ/L2RmliQn0N13VjucrdHlUetiXfoKPt1jWCdeT44bYPaKhgW19YUaO0NOfQBg==";
    const std::string good = "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global + "\n";
    ASSERT_TRUE(parse_signature(good));
    // 74 bytes: two algorithm bytes, an eight-byte key id and a 64-byte signature.
    unsigned char raw[74];
    std::size_t len = 0;
    sodium_base642bin(raw, sizeof raw, sig_line.data(), sig_line.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Changes the second algorithm byte to one that parse_signature does not know.
    raw[1] = 'x';
    const std::string unknown_algorithm = b64(raw, sizeof raw);
    // Each case breaks one rule of the four-line layout. These rules are the line count, both
    // comment prefixes, the decoded length and algorithm of the signature line, and the global
    // signature's length. The others are no trailing blank, no over-long comment and no byte that
    // is not Base64.
    const std::string cases[] = {
        "",
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n",                    // three lines
        good + "extra\n",                                                                   // five
        "comment: x\n" + sig_line + "\ntrusted comment: t\n" + global + "\n",              // first prefix
        "untrusted comment: x\n" + sig_line + "\ncomment: t\n" + global + "\n",            // third prefix
        "untrusted comment: x\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global + "\n",  // short
        "untrusted comment: x\n" + sig_line + "AAAA\ntrusted comment: t\n" + global + "\n",        // long
        "untrusted comment: x\n" + unknown_algorithm + "\ntrusted comment: t\n" + global + "\n",
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global.substr(0, 80) + "\n",
        "untrusted comment: x\n" + sig_line + " \ntrusted comment: t\n" + global + "\n",   // trailing blank
        "untrusted comment: " + std::string(20000, 'c') + "\n" + sig_line + "\ntrusted comment: t\n" + global + "\n",
        // a byte above 0x7f in place of a Base64 digit
        "untrusted comment: x\n" + sig_line.substr(0, 20) + "\x80" + sig_line.substr(21) + "\ntrusted comment: t\n" +
            global + "\n",
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global.substr(0, 30) + "\xff" +
            global.substr(31) + "\n",
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_signature(c)) << c.substr(0, 200);
}

}  // namespace
}  // namespace dm
