/*
 * Checks ScopeGuard from four sides: its callable runs exactly once when the scope ends, not at
 * all after cancel(), once from the guard it was moved to, and also when an exception leaves the
 * scope.
 */
#include "support/scope_guard.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace dm {
namespace {

TEST(ScopeGuard, RunsOnceWhenTheScopeEndsUnlessCancelled) {
    int runs = 0;
    {
        ScopeGuard guard = [&runs] { ++runs; };
        EXPECT_EQ(runs, 0) << "not before the scope ends";
    }
    EXPECT_EQ(runs, 1);

    {
        ScopeGuard guard = [&runs] { ++runs; };
        guard.cancel();
    }
    EXPECT_EQ(runs, 1) << "a cancelled guard does nothing";

    {
        ScopeGuard first = [&runs] { ++runs; };
        ScopeGuard second = std::move(first);
    }
    EXPECT_EQ(runs, 2) << "a moved guard runs once, from where it went";

    try {
        ScopeGuard guard = [&runs] { ++runs; };
        throw std::runtime_error("leaving early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 3) << "an exception ends the scope too";
}

}  // namespace
}  // namespace dm
