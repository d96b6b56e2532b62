#include "game/language_files.h"

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace dm {
namespace {

// Same size, and the first read of each gives the same bytes. A file that cannot be opened or
// read gives no bytes, so two such files of one size count as the same.
bool looks_the_same(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const auto from = file_info(source);
    const auto to = file_info(destination);
    if (!from || !to || from->length != to->length) return false;
    return read_start(source, language_compare_bytes) == read_start(destination, language_compare_bytes);
}

}  // namespace

std::string language_code(std::string_view language) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (language.size() == 2 && lower(language[0]) == 'e' && lower(language[1]) == 'n') return "en";
    return "tr";
}

std::filesystem::path language_source_folder(const std::filesystem::path& game_folder, std::string_view code) {
    return join_path(join_path(game_folder, "lang"), code);
}

std::filesystem::path language_destination_folder(const std::filesystem::path& game_folder) {
    return join_path(game_folder, "Data");
}

Status<> check_language_files(const std::filesystem::path& source) {
    for (std::string_view name : language_file_names) {
        const auto info = file_info(join_path(source, name));
        if (!info || info->kind != FileKind::regular) return fail("language_missing");
    }
    return Ok{};
}

Status<> copy_language_files(const std::filesystem::path& source, const std::filesystem::path& destination) {
    for (std::string_view name : language_file_names) {
        const auto from = join_path(source, name);
        const auto to = join_path(destination, name);
        if (looks_the_same(from, to)) continue;
        if (!create_folders(destination)) return fail("io");
        if (!copy_over(from, to)) return fail("io");
    }
    return Ok{};
}

}  // namespace dm
