#include "devservice/demo_game.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace dm::dev {

void write_demo_game(const std::filesystem::path& folder) {
    struct File {
        const char* path;
        std::size_t size;
    };
    const File files[] = {
        {"bin/tkclient_nourl.exe", 3 << 20}, {"bin/engine.dll", 5 << 20},
        {"Data/world.pak", 24 << 20},        {"Data/sounds.pak", 12 << 20},
        {"Data/lang/tr.pak", 300 << 10},     {"Data/lang/en.pak", 280 << 10},
        {"readme.txt", 0},
    };
    std::mt19937_64 random(42);
    for (const auto& f : files) {
        const auto path = folder / f.path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(64 * 1024, '\0');
        for (std::size_t written = 0; written < f.size; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const auto v = random();
                for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(v >> (8 * b));
            }
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), f.size - written)));
        }
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace dm::dev
