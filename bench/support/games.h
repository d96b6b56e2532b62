// The two games of the content benchmark, generated once into a folder (kept between runs with
// DM_BENCH_DIR): about 900 MiB in 400 files of mixed sizes, and about 660 MiB in 20,000 small
// files. Contents are pseudo-random, so nothing compresses or deduplicates.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/content_site.h"
#include "manifest/manifest.h"
#include "manifest/pending.h"

namespace dm::bench {

struct Game {
    std::string name;
    std::filesystem::path served;  // the files, as the servers serve them
    std::filesystem::path list;    // "sha256 path" lines with absolute paths below `served`
    std::vector<Entry> files;
    std::uint64_t total = 0;
};

inline void write_random_file(const std::filesystem::path& file, std::uint64_t size, std::mt19937_64& random) {
    std::filesystem::create_directories(file.parent_path());
    static std::vector<char> block(1 << 20);
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = std::min<std::uint64_t>(left, block.size());
        for (std::size_t j = 0; j < n; j += 8) {
            const std::uint64_t v = random();
            std::memcpy(&block[j], &v, std::min<std::size_t>(8, n - j));
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Generates the game's files unless a finished earlier run left them, then reads their digests.
inline Game make_game(const std::filesystem::path& root, const std::string& name,
                      const std::vector<std::uint64_t>& sizes) {
    Game g;
    g.name = name;
    g.served = root / name;
    const auto done = root / (name + ".done");
    if (!std::filesystem::exists(done)) {
        std::filesystem::remove_all(g.served);
        std::mt19937_64 random(sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            write_random_file(g.served / ("d" + std::to_string(i % 37)) / ("file" + std::to_string(i) + ".pak"),
                              sizes[i], random);
        std::ofstream(done) << "";
    }
    g.list = root / (name + ".sha256");
    std::ofstream list(g.list);
    for (const auto& f : dev::ContentSite(g.served).scan()) {
        g.files.push_back({f.path, f.size, f.sha256});
        list << f.sha256 << "  " << (g.served / f.path).string() << "\n";
    }
    g.total = total_size(g.files);
    return g;
}

inline std::vector<std::uint64_t> large_game_sizes() {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 300; ++i) sizes.push_back(4096 + random() % (512 * 1024));
    for (int i = 0; i < 88; ++i) sizes.push_back((1 << 20) + random() % (8 << 20));
    for (int i = 0; i < 12; ++i) sizes.push_back((24 << 20) + random() % (24 << 20));
    return sizes;
}

inline std::vector<std::uint64_t> small_game_sizes() {
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 20000; ++i) sizes.push_back(512 + random() % (68 * 1024));
    return sizes;
}

// The manifest object of a game whose files lie below `base_url`.
inline std::string manifest_text(const Game& game, const std::string& base_url) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& e : game.files) files.push_back({{"path", e.path}, {"size", e.size}, {"sha256", e.sha256}});
    return nlohmann::json{{"version", "1.0"}, {"base_url", base_url}, {"files", files}}.dump();
}

}  // namespace dm::bench
