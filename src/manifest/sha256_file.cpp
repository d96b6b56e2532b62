#include "manifest/sha256_file.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace dm {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::size_t block_size = 1 << 20;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> sha256_of(const File& file) {
    file.expect_sequential_reads();
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // One block per thread, kept between calls: fresh 1 MiB blocks cost a page fault per page
    // on every call.
    thread_local std::vector<char> buffer(block_size);
    for (std::uint64_t offset = 0;;) {
        const auto n = file.read_at(buffer, offset);
        if (!n) return std::nullopt;  // not retried, whatever the cause
        if (*n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), *n) != 1) return std::nullopt;
        offset += *n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;

    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::optional<std::string> sha256_file(const std::filesystem::path& file) {
    auto opened = open_for_reading(file);
    if (!opened) return std::nullopt;
    return sha256_of(*opened);
}

bool digest_matches(std::string_view computed, std::string_view expected) {
    if (computed.size() != expected.size()) return false;
    for (std::size_t i = 0; i < computed.size(); ++i)
        if (ascii_lower(computed[i]) != ascii_lower(expected[i])) return false;
    return true;
}

}  // namespace dm
