/*
 * Pure POSIX decisions that own_files_posix.cpp feeds with facts: ownership from the owner and
 * mode bits, group privacy from membership lists, and the data-home and temporary-folder
 * fallbacks.
 */
#include "platform/posix_rules.h"

#include <algorithm>

#include "platform/paths.h"

namespace dm {

Ownership judge_posix_ownership(const PosixFileFacts& facts, std::uint32_t me) {
    // Root (0) counts as the user's own; any other foreign owner decides before any mode bit is
    // looked at.
    if (facts.owner != me && facts.owner != 0) return Ownership::other_owner;
    if (facts.mode & 0002) return Ownership::writable_by_others;
    // Example: mode 0775 gives writable_by_others when group_private is false and own when it is
    // true; 0755 gives own.
    if ((facts.mode & 0020) && !facts.group_private) return Ownership::writable_by_others;
    return Ownership::own;
}

bool posix_group_is_private(std::uint32_t owner, std::string_view owner_name,
                            const std::vector<std::uint32_t>& primary_users, const std::vector<std::string>& listed_members) {
    // Entries equal to the owner, even repeated, don't matter; any other uid or name makes the
    // group shared.
    const bool others_primary =
        std::any_of(primary_users.begin(), primary_users.end(), [&](std::uint32_t uid) { return uid != owner; });
    const bool others_listed = std::any_of(listed_members.begin(), listed_members.end(),
                                           [&](const std::string& name) { return name != owner_name; });
    // A group nobody belongs to (as setgid programs use) is nobody's private group.
    const bool owner_member = !primary_users.empty() || !listed_members.empty();
    // Example: owner 1000 named "u" with primary {1000} and listed {} gives true; listed {"u","v"}
    // gives false; both lists empty gives false.
    return owner_member && !others_primary && !others_listed;
}

std::optional<std::filesystem::path> posix_data_home(const std::optional<std::string>& xdg_data_home,
                                                     const std::optional<std::string>& home,
                                                     const std::optional<std::string>& account_home) {
    // A relative XDG_DATA_HOME such as "data" is ignored, and the home folders are tried instead.
    if (xdg_data_home && xdg_data_home->starts_with('/')) return std::filesystem::path(*xdg_data_home);
    for (const auto* base : {&home, &account_home}) {
        // An empty HOME falls through to the account's home; if both are empty or absent, the
        // result is nothing.
        if (*base && !(*base)->empty()) return join_path(**base, ".local/share");
    }
    return std::nullopt;
}

std::filesystem::path posix_private_temp_folder(const std::filesystem::path& temp, std::uint32_t uid) {
    // Example: temp "/tmp" and uid 1000 give "/tmp/dunmarrow-1000".
    return join_path(temp, "dunmarrow-" + std::to_string(uid));
}

}  // namespace dm
