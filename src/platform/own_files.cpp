/*
 * Turns an ownership judgement into refusal text, with the path converted lossily to UTF-8 so any
 * path can be named.
 */
#include "platform/own_files.h"

#include "platform/paths.h"

namespace dm {

std::string ownership_problem(const std::filesystem::path& path, Ownership ownership) {
    switch (ownership) {
    case Ownership::own: return {};
    case Ownership::other_owner: return path_to_utf8_lossy(path) + " belongs to another user";
    case Ownership::writable_by_others: return path_to_utf8_lossy(path) + " can be written by other users";
    }
    // Reached only for a value outside the enum's three cases, which yields no problem.
    return {};
}

}  // namespace dm
