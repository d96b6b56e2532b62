/*
 * Reads and writes the launcher's settings file. parse_config fills a Config through a strict
 * record reader, and load_config falls back to defaults when reading or parsing fails. save_config
 * prepares the folder, renders the text with config_text and replaces the file.
 */
#include "settings/config.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "settings/data_files.h"
#include "support/strict_json.h"

namespace dm {

std::optional<Config> parse_config(std::string_view text) {
    Config settings;
    std::string install_dir;
    auto record = strict::Record()
                      .field("install_dir", strict::text(install_dir))
                      .field("dpi_fix", strict::flag(settings.dpi_fix))
                      .field("first_run_done", strict::flag(settings.first_run_done));
    if (!strict::read(text, record)) return std::nullopt;
    // The record reader fills text, so install_dir is read as a string and turned into a path only
    // once the whole record is accepted.
    settings.install_dir = path_from_utf8(install_dir);
    return settings;
}

Config load_config(const std::filesystem::path& folder) {
    if (auto text = read_data_file(folder, config_file_name, max_config_size)) {
        if (auto settings = parse_config(*text)) return *settings;
    }
    // Any failure, whether a missing file, a foreign owner or bad text, gives defaults whose
    // install_dir is the data folder itself.
    return Config{folder};
}

Result<std::string> config_text(const Config& settings) {
    auto install_dir = path_to_utf8(settings.install_dir);
    if (!install_dir) return fail(std::string(invalid_path_text));
    // ordered_json keeps insertion order, so the keys are always written as install_dir, dpi_fix,
    // first_run_done.
    nlohmann::ordered_json object{
        {"install_dir", *install_dir},
        {"dpi_fix", settings.dpi_fix},
        {"first_run_done", settings.first_run_done},
    };
    return object.dump(2);
}

Status<> save_config(const std::filesystem::path& folder, const Config& settings) {
    if (auto made = prepare_data_folder(folder); !made) return made;
    auto text = config_text(settings);
    if (!text) return fail(text.error());
    return replace_data_file(folder, config_file_name, *text);
}

}  // namespace dm
