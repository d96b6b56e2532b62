/*
 * Writes a fixed set of files of pseudo-random bytes from a fixed-seed generator into a folder,
 * creating directories as needed, and then copies a given client executable into bin. The same
 * list and seed produce the same bytes on every run.
 */
#include "devservice/demo_game.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace dm::dev {

void write_demo_game(const std::filesystem::path& folder, const std::filesystem::path& client) {
    struct File {
        const char* path;
        std::size_t size;
    };
    const File files[] = {
        {"bin/engine.dll", 5 << 20},
        {"Data/world.pak", 24 << 20},        {"Data/sounds.pak", 12 << 20},
        {"Data/lang/tr.pak", 300 << 10},     {"Data/lang/en.pak", 280 << 10},
        {"readme.txt", 0},
        {"lang/tr/YorlDB_Static2.qel", 96 << 10}, {"lang/tr/fontconfig.ini", 2 << 10}, {"lang/tr/Sound.qel", 64 << 10},
        {"lang/en/YorlDB_Static2.qel", 90 << 10}, {"lang/en/fontconfig.ini", 2 << 10}, {"lang/en/Sound.qel", 60 << 10},
    };
    // One generator for all files in list order, so changing a file's size or position changes the
    // bytes of every later file.
    std::mt19937_64 random(42);
    for (const auto& f : files) {
        const auto path = folder / f.path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(64 * 1024, '\0');
        // A size of 0, as for readme.txt, skips the loop and leaves an empty file.
        for (std::size_t written = 0; written < f.size; written += block.size()) {
            // Each 64-bit value fills eight bytes, lowest byte first. A whole block is drawn even
            // when less is written: 2 KiB files still use 64 KiB of the stream.
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const auto v = random();
                for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(v >> (8 * b));
            }
            // The last block is cut to the bytes remaining.
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), f.size - written)));
        }
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Already present from bin/engine.dll, but made sure of before the copy.
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::copy_file(client, folder / "bin/tkclient_nourl.exe",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace dm::dev
