/*
 * Guards every read and write of the launcher's data files with ownership checks. refuse_foreign
 * turns any ownership other than own into a failure. Reads check the folder by path, then open the
 * file as a regular one and check the open handle's owner. Writes check the folder, then the
 * target path, before replacing it owner-only. Removal flushes the folder afterwards.
 */
#include "settings/data_files.h"

#include "platform/files.h"
#include "platform/own_files.h"
#include "platform/paths.h"

namespace dm {
namespace {

// What stands at `path` when it exists and is not this user's own.
Status<> refuse_foreign(const std::filesystem::path& path) {
    // When ownership_at yields no result, as for a path that does not exist, nothing is refused.
    auto ownership = ownership_at(path);
    if (ownership && *ownership != Ownership::own) return fail(ownership_problem(path, *ownership));
    return Ok{};
}

}  // namespace

Status<> check_data_folder(const std::filesystem::path& folder) { return refuse_foreign(folder); }

Result<std::string> read_data_file(const std::filesystem::path& folder, std::string_view name, std::size_t limit) {
    if (auto trusted = refuse_foreign(folder); !trusted) return fail(trusted.error());
    const auto path = join_path(folder, name);
    auto file = open_regular_for_reading(path);
    if (!file) return fail(file.error());
    // Ownership comes from the opened file rather than its path, so the file checked is the very
    // one read_rest reads.
    auto ownership = ownership_of(*file);
    if (!ownership) return fail(ownership.error().message());
    if (*ownership != Ownership::own) return fail(ownership_problem(path, *ownership));
    return read_rest(*file, limit);
}

Status<> prepare_data_folder(const std::filesystem::path& folder) {
    if (auto made = create_private_folder(folder); !made) return fail(made.error().message());
    return refuse_foreign(folder);
}

Status<> replace_data_file(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
    if (auto trusted = refuse_foreign(folder); !trusted) return trusted;
    const auto path = join_path(folder, name);
    // A missing file passes; one already there must be this user's own before it is replaced.
    if (auto trusted = refuse_foreign(path); !trusted) return trusted;
    return replace_file(path, text, FileAudience::owner_only);
}

Status<> remove_data_file(const std::filesystem::path& folder, std::string_view name) {
    if (auto trusted = refuse_foreign(folder); !trusted) return trusted;
    if (auto removed = remove_file(join_path(folder, name)); !removed) return fail(removed.error().message());
    // Flushed, so that a power cut does not bring a removed session back.
    auto held = Folder::open(folder);
    if (!held) return fail(held.error().message());
    if (auto flushed = held->flush(); !flushed) return fail(flushed.error().message());
    return Ok{};
}

}  // namespace dm
