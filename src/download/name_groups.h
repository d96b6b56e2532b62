// The entries of one install that share a file name below the game folder, as destination or as
// partial file ("p" and "p.part" share "p.part", and so do "d/./p" and "d\p" with "d/p"): such
// entries must not run side by side, so they form one group, known by its first entry. The rest
// stand alone and keep no name; usually every entry does.
//
//   const NameGroups groups = group_shared_names(plan.entries);
//   if (auto it = groups.group_of.find(i); it != groups.group_of.end()) ...  // i waits for its group
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "manifest/manifest.h"

namespace dm {

struct NameGroups {
    // Of the grouped entries only, by entry index: the group's first entry, and the destination
    // relative to the game folder as the file system sees it.
    std::unordered_map<std::size_t, std::size_t> group_of;
    std::unordered_map<std::size_t, std::string> destinations;
};

[[nodiscard]] NameGroups group_shared_names(const std::vector<Entry>& entries);

}  // namespace dm
