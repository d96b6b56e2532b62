// Reading and checking minisign signatures (the formats of the `minisign` program) with
// libsodium: the public key, the four-line signature file, the legacy form (Ed25519 over the
// file's bytes) and the prehashed form (Ed25519 over the file's BLAKE2b-512 digest), and the
// global signature over the signature and its trusted comment. Pure functions over bytes.
//
//   auto key = parse_public_key(decode_base64_text(config_pubkey).value());
//   auto sig = parse_signature(signature_file_text);
//   if (key && sig) ok = verify(*key, *sig, artifact_bytes);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "support/result.h"

namespace dm {

using MinisignKeyId = std::array<std::uint8_t, 8>;
using MinisignDigest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

struct MinisignKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    enum class Form { legacy, prehashed };
    Form form = Form::prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The largest signature file read; minisign's own comments stay far below it.
inline constexpr std::size_t max_signature_bytes = 16 * 1024;

// Standard Base64 with padding, as the configuration holds the public-key file.
[[nodiscard]] Result<std::string> decode_base64_text(std::string_view base64);

// A public-key file: an untrusted comment line, then the Base64 key line. A bare key line is
// taken too.
[[nodiscard]] Result<MinisignKey> parse_public_key(std::string_view file_text);

// A signature file: untrusted comment, signature, trusted comment, global signature.
[[nodiscard]] Result<MinisignSignature> parse_signature(std::string_view file_text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const MinisignKeyId& id);

// The file's digest for the prehashed form, fed piece by piece while the file streams.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::span<const char> bytes);
    MinisignDigest finish();

private:
    crypto_generichash_state m_state;
};

// The whole check: key id, the signature over the message (or its digest, for the prehashed
// form), and the global signature over signature and trusted comment.
[[nodiscard]] Status<> verify(const MinisignKey& key, const MinisignSignature& sig, std::span<const char> message);
// The same for a prehashed signature whose message was hashed on the way; a legacy one is refused.
[[nodiscard]] Status<> verify_digest(const MinisignKey& key, const MinisignSignature& sig,
                                     const MinisignDigest& digest);

}  // namespace dm
