// SHA-256 of a whole file, read in 1 MiB blocks, as 64 lower-case hexadecimal characters; and
// the same digest made piece by piece, for bytes hashed as they are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace dm {

// None when the file cannot be opened or a read fails. Blocking.
std::optional<std::string> sha256_file(const std::filesystem::path& file);
// The same for a file already open, read from its first byte whatever its position.
std::optional<std::string> sha256_of(const File& file);

// A SHA-256 digest fed piece by piece. A failure of the library at any step makes `finish` none.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void add(std::span<const char> bytes);
    // Adds the first `length` bytes of `file`, read from its first byte whatever its position;
    // false when a read fails or the file is shorter.
    bool add_from(const File& file, std::uint64_t length);
    // The digest text of everything added; the hasher starts again afterwards.
    std::optional<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether a computed digest text matches a manifest's: the same length, ASCII letters compared
// without regard to case, every other byte exactly.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace dm
