// The manifest reader on any bytes. What it accepts is valid JSON, valid UTF-8, reads back the
// same after being written in either form, and every path it would call safe stays below the
// game folder and keeps its ".part" name, or holds a NUL that the file layer refuses. A manifest
// drawn from the input and written in any form JSON and the reader allow reads as it was made.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "generate.h"
#include "invariant.h"
#include "manifest/entry_path.h"
#include "manifest/manifest_reader.h"
#include "platform/files.h"
#include "support/utf8.h"

namespace {

std::string object_form(const dm::Manifest& m) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& e : m.files) files.push_back({{"sha256", e.sha256}, {"size", e.size}, {"path", e.path}});
    return nlohmann::ordered_json{{"files", files}, {"base_url", m.base_url}, {"version", m.version}}.dump(2);
}

std::string array_form(const dm::Manifest& m) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& e : m.files) files.push_back({e.path, e.size, e.sha256});
    return nlohmann::json::array({m.version, m.base_url, files}).dump();
}

void check_path(const std::string& path) {
    if (!dm::is_safe_entry_path(path)) return;
    const std::filesystem::path game = "/game";
    const auto destination = dm::entry_file(game, path);
    // The file system ends a name at a NUL byte, which would turn "..\0" into "..": every file
    // operation of the platform layer refuses such a name, so the download touches nothing.
    if (path.find('\0') != std::string::npos) {
        FUZZ_CHECK(!dm::can_hold_name(destination.native()) && !dm::can_hold_name(dm::part_file(destination).native()));
        return;
    }
    const auto normal = destination.lexically_normal();
    const auto below = normal.lexically_relative(game);
    FUZZ_CHECK(!below.empty() && below.is_relative() && *below.begin() != "..");
    // "." is a part like any other: a path of nothing but "." parts names the game folder itself,
    // which a download cannot replace (a file is never moved over a folder).
    FUZZ_CHECK(below != "." || path.find_first_not_of("./\\") == std::string::npos);
    FUZZ_CHECK(dm::part_file(destination).native() == destination.native() + ".part");
}

void well_formed(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    dm::Manifest made{drawn_text(in, 12), drawn_text(in, 24), {}};
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    const auto n = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < n; ++i) {
        dm::Entry e{drawn_text(in, 16), in.ConsumeIntegral<std::uint64_t>(), drawn_text(in, 64)};
        files.push_back(drawn_record(in, {{"path", e.path}, {"size", e.size}, {"sha256", e.sha256}}));
        made.files.push_back(std::move(e));
    }
    const auto doc = drawn_record(in, {{"version", made.version}, {"base_url", made.base_url}, {"files", files}});
    auto read = dm::read_manifest(drawn_writing(in, doc));
    FUZZ_CHECK(read && *read == made);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    well_formed(data, size);
    const auto text = fuzz_text(data, size);
    auto manifest = dm::read_manifest(text);
    if (!manifest) return 0;
    FUZZ_CHECK(nlohmann::json::accept(text));
    FUZZ_CHECK(dm::is_valid_utf8(manifest->version) && dm::is_valid_utf8(manifest->base_url));
    for (const auto& e : manifest->files) {
        FUZZ_CHECK(dm::is_valid_utf8(e.path) && dm::is_valid_utf8(e.sha256));
        check_path(e.path);
    }
    auto again = dm::read_manifest(object_form(*manifest));
    FUZZ_CHECK(again && *again == *manifest);
    again = dm::read_manifest(array_form(*manifest));
    FUZZ_CHECK(again && *again == *manifest);
    return 0;
}
