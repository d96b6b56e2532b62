// The remembered session: session.json in the data folder, {"id":..,"remember":..} written
// compactly, the remember token in it sealed by the per-user data protection and written as
// Base64. A plain token found there is still read, as it stands.
//
//   if (auto saved = load_session(data_root())) resume_session(api_base_url(), *saved);
//   (void)save_session(data_root(), Saved{grant.id, *grant.remember});
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

inline constexpr std::string_view session_file_name = "session.json";
// A longer file counts as absent.
inline constexpr std::size_t max_session_size = 64 * 1024;

struct Saved {
    std::string id;
    std::string remember;  // the token itself; only session.json holds its protected form
    bool operator==(const Saved&) const = default;
};

// The reading rules of session.json, on its bytes: exactly one object (keys `id` and `remember`
// once each, in any order, others skipped) or a two-element array, both values strings, valid
// UTF-8, nothing around it but JSON white space. `remember` comes back as written. Pure.
std::optional<Saved> parse_session_text(std::string_view text);

// The compact JSON of `stored`, as session.json holds it (no line break at the end).
std::string session_text(const Saved& stored);

// session.json in `folder`, the token recovered; nothing when absent, unreadable or breaching,
// and nothing when it or the folder is not this user's alone (settings/data_files.h).
std::optional<Saved> load_session(const std::filesystem::path& folder);

// Creates `folder` and its parents, protects the token and replaces session.json at once (a
// temporary file beside it, renamed over it, mode 0600), so a reader never meets half a file. The
// failure text is the system's description, or names the folder or file that is not this user's
// alone; callers ignore it.
Status<> save_session(const std::filesystem::path& folder, const Saved& saved);

// Deletes session.json in `folder`, unless the folder is not this user's alone; a failure, a
// missing file included, is ignored.
void delete_session(const std::filesystem::path& folder);

}  // namespace dm
