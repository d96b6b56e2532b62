#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dm {
namespace {

using namespace std::chrono_literals;

// The test's thread owns the default main context, as the window thread does in the launcher.
class MainThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
    void TearDown() override {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_main_context_release(g_main_context_default());
    }
    // Runs the loop until `done`, for at most ten seconds.
    void run_until(const bool& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }
};

// What a worker writes before it hands a task over is what the task reads on the loop's thread;
// the thread sanitizer's build checks that it sees the order too.
TEST_F(MainThread, TasksFromWorkersRunOnTheLoopInOrderAndSeeWhatTheWorkerWrote) {
    const auto loop_thread = std::this_thread::get_id();
    std::vector<std::string> seen;  // the loop's thread only
    bool off_thread = false, done = false;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            auto written = std::make_shared<std::string>("task " + std::to_string(i));
            auto task = [&, written] {
                off_thread |= std::this_thread::get_id() != loop_thread;
                seen.push_back(*written);
            };
            if (i % 2)
                run_on_main(task);
            else
                run_on_main_after(0ms, task);
        }
        run_on_main_after(20ms, [&] { done = true; });
    });
    run_until(done);
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(off_thread);
    ASSERT_EQ(seen.size(), 200u);
    // Tasks of one kind keep their order; the two kinds may interleave.
    std::vector<std::string> odd, even;
    for (const auto& s : seen) (std::stoi(s.substr(5)) % 2 ? odd : even).push_back(s);
    for (std::size_t i = 0; i < odd.size(); ++i) EXPECT_EQ(odd[i], "task " + std::to_string(2 * i + 1));
    for (std::size_t i = 0; i < even.size(); ++i) EXPECT_EQ(even[i], "task " + std::to_string(2 * i));
}

TEST_F(MainThread, OnTheLoopsThreadATaskRunsAtOnceUnlessDelayedAndAThrowGoesNoFurther) {
    bool ran = false, later = false, done = false;
    run_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
    run_on_main_after(0ms, [&] { later = true; });
    EXPECT_FALSE(later);
    run_on_main([] { throw std::runtime_error("a task that fails"); });
    run_on_main_after(5ms, [] { throw 7; });
    run_on_main_after(10ms, [&] { done = true; });
    run_until(done);
    EXPECT_TRUE(later);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace dm
