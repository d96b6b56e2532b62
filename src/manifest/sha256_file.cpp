#include "manifest/sha256_file.h"

#include <algorithm>
#include <memory>
#include <span>

#include <openssl/evp.h>

#include "platform/zeroed_pages.h"

namespace dm {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::size_t block_size = 1 << 20;

// One block per thread, kept between calls: fresh 1 MiB blocks cost a page fault per page on
// every call. Its pages are first touched when a read fills them, so a thread that hashes only
// small files never pays for the rest.
std::span<char> thread_block() {
    thread_local const ZeroedPages block(block_size);
    return block.bytes();
}

// Reads the whole file from its first byte. A file of more than one block is read ahead further;
// one that fits in a block is read in one call and needs no hint.
std::optional<std::string> digest_of(const File& file) {
    Sha256 hash;
    const std::span<char> buffer = thread_block();
    for (std::uint64_t offset = 0;;) {
        const auto n = file.read_at(buffer, offset);
        if (!n) return std::nullopt;  // not retried, whatever the cause
        if (*n == 0) break;
        hash.add({buffer.data(), *n});
        if (offset == 0 && *n == buffer.size()) file.expect_sequential_reads();
        offset += *n;
    }
    return hash.finish();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx{EVP_MD_CTX_new()};
    bool ok = false;
    void start() { ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1; }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) { m_state->start(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(std::span<const char> bytes) {
    if (m_state->ok && EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), bytes.size()) != 1) m_state->ok = false;
}

bool Sha256::add_from(const File& file, std::uint64_t length) {
    if (length == 0) return true;
    file.expect_sequential_reads();
    file.keep_access_time();
    const std::span<char> buffer = thread_block();
    for (std::uint64_t offset = 0; offset < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        const auto n = file.read_at({buffer.data(), want}, offset);
        if (!n || *n == 0) return false;  // not retried, whatever the cause
        add({buffer.data(), *n});
        offset += *n;
    }
    return true;
}

std::optional<std::string> Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = m_state->ok && EVP_DigestFinal_ex(m_state->ctx.get(), digest, &length) == 1;
    m_state->start();
    if (!ok) return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::optional<std::string> sha256_of(const File& file) {
    file.keep_access_time();
    return digest_of(file);
}

// Opened so that its reads keep the access time: two system calls less for each of a game's
// many small files than setting that on the open file.
std::optional<std::string> sha256_file(const std::filesystem::path& file) {
    auto opened = open_for_reading_keeping_access_time(file);
    if (!opened) return std::nullopt;
    return digest_of(*opened);
}

bool digest_matches(std::string_view computed, std::string_view expected) {
    if (computed.size() != expected.size()) return false;
    for (std::size_t i = 0; i < computed.size(); ++i)
        if (ascii_lower(computed[i]) != ascii_lower(expected[i])) return false;
    return true;
}

}  // namespace dm
