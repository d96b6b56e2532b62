/*
 * Checks that compare orders parsed versions by semantic-version precedence. The numeric fields
 * compare as numbers up to the 64-bit maximum, a pre-release sorts below its release, pre-release
 * identifiers compare field by field, and build metadata is ignored.
 */
#include "support/semver.h"

#include <gtest/gtest.h>

namespace dm {
namespace {

// A parse failure fails the current test but still returns a default SemVer, so the comparisons
// after it can run.
SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : SemVer{};
}

TEST(SemVerOrder, FollowsSemanticVersioningPrecedence) {
    // Each one below the next, as semver.org lists them, and the numbers compared as numbers.
    const char* ascending[] = {"0.0.2",         "0.0.9",       "0.0.10",       "0.1.0",      "0.10.0",
                               "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",        "2.0.0",      "18446744073709551615.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(compare(v("1.0.0+build.1"), v("1.0.0+other")) == 0);
    EXPECT_TRUE(compare(v("1.0.0-rc.1+a"), v("1.0.0-rc.1")) == 0);
    // Numeric identifiers compare as numbers, so 2 sorts below 10.
    EXPECT_TRUE(compare(v("1.0.0-rc.2"), v("1.0.0-rc.10")) < 0);
    // 'a' is 0x61 and 'B' is 0x42, so lower case sorts after upper case.
    EXPECT_TRUE(compare(v("1.0.0-rc.a"), v("1.0.0-rc.B")) > 0);  // ASCII order
}

}  // namespace
}  // namespace dm
