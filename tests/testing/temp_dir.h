// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dm::test {

// Owns one freshly created folder for its whole life; copying is barred so that only one
// destructor removes it.
class TempDir {
public:
#ifdef _WIN32
    // No mkdtemp there: a random name, made only if nobody has it yet.
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("dm-test-" + std::to_string(random()));
            // create_directory returns false when the name already exists, so a collision moves on
            // to another random number; after 100 collisions construction throws.
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
#else
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dm-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place and creates the folder, so pattern afterwards
        // holds the real path.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
#endif
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked only after the write, so a file that could not be opened and a failed write end in
    // the same exception.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as empty text rather than failing.
inline std::string read_file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace dm::test
