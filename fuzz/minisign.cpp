// The minisign readers on any bytes. A public key, a signature and Base64 text that read, read
// back the same once written again; no signature the input holds verifies under a key made here,
// even given the signature's own key id (that would be a forgery); and a signature file made
// here, with a trusted comment drawn from the input, reads to what was signed and verifies, but
// not under another key id nor with another trusted comment.
#include <sodium.h>

#include <algorithm>

#include "invariant.h"
#include "updater/minisign.h"

namespace {

const std::string message = "dunmarrow launcher bytes";

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

// A key of our own, and its signatures of `message` in both forms, made once.
struct Signer {
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    dm::MinisignKey key;
    std::array<std::uint8_t, 64> legacy{}, prehashed{};
    Signer() {
        FUZZ_CHECK(sodium_init() >= 0);
        crypto_sign_keypair(key.public_key.data(), secret);
        randombytes_buf(key.key_id.data(), key.key_id.size());
        crypto_sign_detached(legacy.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret);
        dm::MinisignHasher hasher;
        hasher.update(message);
        const auto digest = hasher.finish();
        crypto_sign_detached(prehashed.data(), nullptr, digest.data(), digest.size(), secret);
    }
};

const Signer& signer() {
    static const Signer s;
    return s;
}

// With Windows line ends, a trusted comment that ends in "\r" reads back with it.
std::string signature_file(std::string_view untrusted, const dm::MinisignSignature& sig, const std::string& end) {
    const std::string algorithm = sig.form == dm::MinisignSignature::Form::legacy ? "Ed" : "ED";
    return "untrusted comment: " + std::string(untrusted) + end +
           base64(algorithm + std::string(bytes_of(sig.key_id)) + std::string(bytes_of(sig.signature))) + end +
           "trusted comment: " + sig.trusted_comment + end + base64(bytes_of(sig.global_signature)) + end;
}

bool same(const dm::MinisignSignature& a, const dm::MinisignSignature& b) {
    return a.form == b.form && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    const auto& own = signer();

    if (auto key = dm::parse_public_key(text)) {
        auto again = dm::parse_public_key("untrusted comment: minisign public key\n" +
                                          base64("Ed" + std::string(bytes_of(key->key_id)) +
                                                 std::string(bytes_of(key->public_key))));
        FUZZ_CHECK(again && again->key_id == key->key_id && again->public_key == key->public_key);
    }
    if (auto decoded = dm::decode_base64_text(text)) FUZZ_CHECK(base64(*decoded) == text);

    if (auto sig = dm::parse_signature(text)) {
        FUZZ_CHECK(sig->trusted_comment.find('\n') == std::string::npos);
        auto again = dm::parse_signature(signature_file("again", *sig, "\r\n"));
        FUZZ_CHECK(again && same(*again, *sig));
        const dm::MinisignKey forged{sig->key_id, own.key.public_key};
        FUZZ_CHECK(!dm::verify(forged, *sig, message));
        FUZZ_CHECK(sig->form == dm::MinisignSignature::Form::prehashed || !dm::verify_digest(forged, *sig, {}));
    }

    // Our own signature of `message`, under a trusted comment of the input's bytes without line
    // breaks (minisign writes none in one); one form or the other by the input's length, to keep
    // to one signing per input.
    dm::MinisignSignature made;
    made.form = size % 2 ? dm::MinisignSignature::Form::legacy : dm::MinisignSignature::Form::prehashed;
    made.key_id = own.key.key_id;
    made.signature = made.form == dm::MinisignSignature::Form::legacy ? own.legacy : own.prehashed;
    made.trusted_comment = std::string(text);
    std::erase_if(made.trusted_comment, [](char c) { return c == '\n' || c == '\r'; });
    std::string global(bytes_of(made.signature));
    global += made.trusted_comment;
    crypto_sign_detached(made.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                         global.size(), own.secret);
    std::string untrusted(text.substr(0, 64));
    std::erase_if(untrusted, [](char c) { return c == '\n'; });
    const std::string file = signature_file(untrusted, made, "\n");
    auto read = dm::parse_signature(file);
    if (file.size() > dm::max_signature_bytes) {
        FUZZ_CHECK(!read);
        return 0;
    }
    FUZZ_CHECK(read && same(*read, made));
    FUZZ_CHECK(dm::verify(own.key, *read, message).ok());
    dm::MinisignKey stranger = own.key;
    stranger.key_id[0] ^= 1;
    FUZZ_CHECK(!dm::verify(stranger, *read, message));
    // Another trusted comment under the same signatures; on a quarter of the inputs, as each
    // costs two more checks of a signature.
    if (size % 4 == 0) {
        read->trusted_comment += "x";
        FUZZ_CHECK(!dm::verify(own.key, *read, message));
    }
    return 0;
}
