/*
 * Parses minisign public-key and signature files into fixed byte arrays and checks signatures with
 * libsodium's Ed25519 and BLAKE2b. Each parser splits the text into lines, checks the comment
 * prefixes, decodes a Base64 line to an exact length and slices it into algorithm tag, key id and
 * key or signature bytes. verify picks a path by the signature's form. A legacy signature is
 * checked over the message bytes. A prehashed one is checked over the BLAKE2b digest, which
 * MinisignHasher can also build while a file streams before verify_digest checks it.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/base64.h"

namespace dm {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// A function-local static, so sodium_init runs once even when several threads call first at once.
// libsodium reports success as 0 and an earlier start as 1, hence the test for non-negative.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Lines without their "\n" or "\r\n"; a last line without an ending counts as well.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Example: "a\r\nb" gives "a" and "b". "a\n" gives only "a", since the text is empty after the
    // newline. An empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly `size` bytes from standard padded Base64, or nothing.
template <std::size_t N>
bool decode_exact(std::string_view base64, std::array<std::uint8_t, N>& out) {
    auto bytes = decode_base64(base64);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

Result<std::string> decode_base64_text(std::string_view base64) {
    if (!sodium_ready()) return fail("libsodium cannot start");
    auto text = decode_base64(base64);
    if (!text) return fail("the public key is not valid Base64");
    return std::move(*text);
}

Result<MinisignKey> parse_public_key(std::string_view file_text) {
    if (!sodium_ready()) return fail("libsodium cannot start");
    if (file_text.size() > max_signature_bytes) return fail("the public key file is too long");
    auto lines = split_lines(file_text);
    // Two lines need the comment first, and one line is taken as the bare key line. Any other
    // count, an empty file included, is refused just below.
    if (lines.size() == 2 && !lines[0].starts_with(untrusted_prefix))
        return fail("the public key's first line is not an untrusted comment");
    if (lines.size() != 1 && lines.size() != 2) return fail("the public key is not a minisign public key file");
    // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key, as the copies
    // below slice them.
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(lines.back(), raw)) return fail("the public key line is not a minisign key");
    if (raw[0] != 'E' || raw[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
    MinisignKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.public_key.begin());
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
    if (!sodium_ready()) return fail("libsodium cannot start");
    if (file_text.size() > max_signature_bytes) return fail("the signature is too long");
    auto lines = split_lines(file_text);
    // A newline after the fourth line adds no fifth line, so the usual file ending is accepted.
    if (lines.size() != 4) return fail("the signature does not have the four lines of a minisign signature");
    if (!lines[0].starts_with(untrusted_prefix)) return fail("the signature's first line is not an untrusted comment");
    if (!lines[2].starts_with(trusted_prefix)) return fail("the signature's third line is not a trusted comment");
    MinisignSignature sig;
    // 74 bytes: two algorithm bytes choosing legacy or prehashed, the 8-byte key id and the
    // 64-byte signature.
    std::array<std::uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw)) return fail("the signature line is not a minisign signature");
    if (raw[0] == 'E' && raw[1] == 'd')
        sig.form = MinisignSignature::Form::legacy;
    else if (raw[0] == 'E' && raw[1] == 'D')
        sig.form = MinisignSignature::Form::prehashed;
    else
        return fail("the signature uses an unknown algorithm");
    std::copy(raw.begin() + 2, raw.begin() + 10, sig.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    if (!decode_exact(lines[3], sig.global_signature)) return fail("the global signature is not valid");
    return sig;
}

std::string key_id_text(const MinisignKeyId& id) {
    // Stored little-endian; printed most significant byte first.
    char text[17];
    // Each snprintf writes two digits and a terminating zero, which the next call overwrites; the
    // last zero lands in text[16]. Bytes 01 02 … 08 print as 0807060504030201.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
    return text;
}

MinisignHasher::MinisignHasher() {
    sodium_ready();
    // Unkeyed BLAKE2b with its largest output of 64 bytes, the size of MinisignDigest.
    crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignHasher::update(std::span<const char> bytes) {
    crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

MinisignDigest MinisignHasher::finish() {
    MinisignDigest digest{};
    crypto_generichash_final(&m_state, digest.data(), digest.size());
    return digest;
}

namespace {

Status<> verify_signed(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* message,
                       std::size_t size) {
    if (!sodium_ready()) return fail("libsodium cannot start");
    // The key ids are compared first, so a signature from another key fails with both ids named.
    if (sig.key_id != key.key_id)
        return fail("the signature was made with key " + key_id_text(sig.key_id) + ", not with the trusted key " +
                    key_id_text(key.key_id));
    if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.public_key.data()) != 0)
        return fail("the signature does not match the file");
    // The global signature covers the 64 signature bytes followed by the trusted comment's text.
    // Changing the comment therefore fails here even when the file's signature holds.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0)
        return fail("the global signature does not match the trusted comment");
    return Ok{};
}

}  // namespace

Status<> verify(const MinisignKey& key, const MinisignSignature& sig, std::span<const char> message) {
    if (sig.form == MinisignSignature::Form::legacy)
        return verify_signed(key, sig, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    MinisignHasher hasher;
    hasher.update(message);
    return verify_digest(key, sig, hasher.finish());
}

Status<> verify_digest(const MinisignKey& key, const MinisignSignature& sig, const MinisignDigest& digest) {
    if (sig.form != MinisignSignature::Form::prehashed) return fail("a legacy signature needs the whole file");
    return verify_signed(key, sig, digest.data(), digest.size());
}

}  // namespace dm
