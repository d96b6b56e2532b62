// What POSIX systems decide about a user's own files, as pure functions on what the system said,
// so that they are tested on their own and own_files_posix.cpp only gathers the facts.
//
//   judge_posix_ownership({.owner = 1000, .mode = 0755}, 1000)           // Ownership::own
//   posix_data_home(std::nullopt, "/home/oyuncu", std::nullopt)          // "/home/oyuncu/.local/share"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/own_files.h"

namespace dm {

struct PosixFileFacts {
    std::uint32_t owner = 0;     // the owning user id
    std::uint32_t mode = 0;      // the permission bits
    bool group_private = false;  // the file's group is its owner's private group (asked only when group-writable)
};

// Another owner than `me` or the administrator (0): `other_owner`. Writable by the world, or by a
// group that is not the owner's private one: `writable_by_others`. Otherwise `own`.
Ownership judge_posix_ownership(const PosixFileFacts& facts, std::uint32_t me);

// Whether a group is its owner's private group: it has exactly the owner as member, counting the
// users whose primary group it is (`primary_users`) and the group's listed members.
bool posix_group_is_private(std::uint32_t owner, std::string_view owner_name,
                            const std::vector<std::uint32_t>& primary_users, const std::vector<std::string>& listed_members);

// The user's data home by the XDG rule: `XDG_DATA_HOME` when it is an absolute path (any other
// value is ignored), else `HOME` + "/.local/share" when `HOME` is not empty, else the account's
// home folder from the user database + "/.local/share"; nothing when no home is known.
std::optional<std::filesystem::path> posix_data_home(const std::optional<std::string>& xdg_data_home,
                                                     const std::optional<std::string>& home,
                                                     const std::optional<std::string>& account_home);

// The fallback of a user without a home: "dunmarrow-" + the user id, in the temporary folder.
std::filesystem::path posix_private_temp_folder(const std::filesystem::path& temp, std::uint32_t uid);

}  // namespace dm
