// Helpers for tests that lay out game files: files written with their folders, deterministic
// contents, and digests computed apart from the launcher's own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "testing/temp_dir.h"

namespace dm::test {

inline void put_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    write_file(file, bytes);
}

// `n` bytes that differ with `seed`.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s[i] = static_cast<char>(x);
    }
    return s;
}

inline std::string digest_of(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    static const char h[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        hex += h[d[i] >> 4];
        hex += h[d[i] & 15];
    }
    return hex;
}

}  // namespace dm::test
