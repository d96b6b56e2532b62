#include "platform/stack_thread.h"

#include <thread>

#include <gtest/gtest.h>

namespace dm {
namespace {

// Touches `bytes` of the calling thread's stack, a page at a time.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
    auto* block = static_cast<volatile char*>(__builtin_alloca(bytes));
    std::size_t touched = 0;
    for (std::size_t i = 0; i < bytes; i += 4096, ++touched) block[i] = 1;
    return touched;
}

// More stack than any system gives a thread by default: the body would crash on a default one.
TEST(StackThread, RunsTheBodyOnItsOwnThreadWithTheStackAskedFor) {
    constexpr std::size_t asked = 64 << 20, used = 48 << 20;
    std::thread::id body_thread;
    std::size_t pages = 0;
    auto ran = run_on_thread_with_stack(asked, [&] {
        body_thread = std::this_thread::get_id();
        pages = use_stack(used);
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_EQ(pages, used / 4096);  // written before the call returned: it waited
}

TEST(StackThread, AThreadThatCannotBeCreatedIsAnErrorAndRunsNothing) {
    bool ran_body = false;
    auto ran = run_on_thread_with_stack(std::size_t{1} << 62, [&] { ran_body = true; });
    ASSERT_FALSE(ran);
    EXPECT_FALSE(ran.error().call().empty()) << ran.error();
    EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace dm
