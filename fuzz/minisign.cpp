// The minisign readers on any bytes. A key, a signature and Base64 text read without fault;
// no signature that the input holds verifies under a key made here, which the input cannot know
// (that would be a forgery), while one made here with that key, over the input as the message,
// verifies in both forms and fails for any other message.
#include <sodium.h>

#include "invariant.h"
#include "updater/minisign.h"

namespace {

struct Signer {
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    dm::MinisignKey key;
    Signer() {
        FUZZ_CHECK(sodium_init() >= 0);
        crypto_sign_keypair(key.public_key.data(), secret);
        randombytes_buf(key.key_id.data(), key.key_id.size());
    }
};

const Signer& signer() {
    static const Signer s;
    return s;
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::string sign(const unsigned char* message, std::size_t length) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message, length, signer().secret);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

// A signature file as the minisign program writes it.
std::string signature_file(std::string_view message, bool prehashed) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::string signature;
    if (prehashed) {
        unsigned char digest[64];
        crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
        signature = sign(digest, sizeof digest);
    } else {
        signature = sign(bytes, message.size());
    }
    const std::string comment = "timestamp:1 file:x";
    const std::string global = sign(reinterpret_cast<const unsigned char*>((signature + comment).data()),
                                    signature.size() + comment.size());
    const std::string id(reinterpret_cast<const char*>(signer().key.key_id.data()), 8);
    return "untrusted comment: made here\n" + base64(std::string(prehashed ? "ED" : "Ed") + id + signature) +
           "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    (void)dm::parse_public_key(text);
    (void)dm::decode_base64_text(text);
    if (auto sig = dm::parse_signature(text)) {
        FUZZ_CHECK(!dm::verify(signer().key, *sig, text));
        FUZZ_CHECK(!dm::verify(signer().key, *sig, std::span<const char>()));
    }
    for (bool prehashed : {false, true}) {
        auto made = dm::parse_signature(signature_file(text, prehashed));
        FUZZ_CHECK(made.ok());
        FUZZ_CHECK(dm::verify(signer().key, *made, text).ok());
        const std::string other = std::string(text) + "x";
        FUZZ_CHECK(!dm::verify(signer().key, *made, other));
    }
    return 0;
}
