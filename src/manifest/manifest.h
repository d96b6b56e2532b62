// The content manifest as the game service publishes it: the game version, the base address of
// the game files and every file of the game with its size and SHA-256 digest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dm {

// One game file.
struct Entry {
    std::string path;    // relative to the game folder, "/" or "\" as separators; unchecked
    std::uint64_t size = 0;
    std::string sha256;  // hexadecimal, compared ignoring ASCII case; its form is unchecked

    bool operator==(const Entry&) const = default;
};

struct Manifest {
    std::string version;
    std::string base_url;  // exactly as received
    std::vector<Entry> files;

    bool operator==(const Manifest&) const = default;
};

}  // namespace dm
