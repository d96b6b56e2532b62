// Semantic versions (semver.org 2.0.0): reading a version text and the precedence order between
// two versions, in which pre-releases come before their release and build metadata is ignored.
//
//   auto feed = parse_semver("0.0.10"), ours = parse_semver("0.0.9");
//   if (feed && ours && compare(*feed, *ours) > 0) ...  // newer
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;  // dot-separated identifiers, without the "-" and "+"
};

[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch as numbers; then a version without a pre-release above one
// with; pre-release identifiers compared one by one (numeric ones as numbers and below
// alphanumeric ones, which compare as ASCII text; a longer list above its own prefix).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace dm
