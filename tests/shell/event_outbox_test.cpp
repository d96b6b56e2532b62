#include "shell/event_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace dm {
namespace {

using namespace std::chrono_literals;

// A window thread of its own: runs what is scheduled, each task after its delay.
class Loop {
public:
    std::vector<std::chrono::milliseconds> delays;  // of every schedule, in order
    std::vector<EventOutbox::Event> delivered;
    int deliveries = 0;
    bool held = false;  // deliveries stay on their way until caught_up()

    EventOutbox::Schedule schedule() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            std::lock_guard lock(m_mutex);
            delays.push_back(delay);
            m_tasks.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
            m_changed.notify_all();
        };
    }
    EventOutbox::Deliver deliver() {
        return [this](std::vector<EventOutbox::Event> events) {  // on the loop's thread
            ++deliveries;
            for (auto& e : events) delivered.push_back(std::move(e));
            return held;
        };
    }
    // Runs every task that is or becomes due until none is left for `quiet`.
    void run_until_quiet(std::chrono::milliseconds quiet = 100ms) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_tasks.empty() && !m_changed.wait_for(lock, quiet, [&] { return !m_tasks.empty(); })) return;
            auto [due, task] = std::move(m_tasks.front());
            m_tasks.erase(m_tasks.begin());
            lock.unlock();
            std::this_thread::sleep_until(due);
            task();
            lock.lock();
        }
    }
    std::size_t scheduled() {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> m_tasks;
};

TEST(EventOutbox, EventsPostedMeanwhileArriveTogetherInOrder) {
    Loop loop;
    EventOutbox outbox(50ms, loop.schedule(), loop.deliver());
    for (int i = 0; i < 100; ++i) outbox.post({"progress", std::to_string(i)});
    EXPECT_EQ(loop.scheduled(), 1u);  // one delivery for all of them
    loop.run_until_quiet();
    ASSERT_EQ(loop.deliveries, 1);
    ASSERT_EQ(loop.delivered.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(loop.delivered[i].name, "progress");
        EXPECT_EQ(loop.delivered[i].payload_json, std::to_string(i));
    }
}

// What waits goes at once when asked (before a command's answer): nothing is delivered twice.
TEST(EventOutbox, DeliveringNowLeavesNothingForTheScheduledRun) {
    Loop loop;
    EventOutbox outbox(50ms, loop.schedule(), loop.deliver());
    outbox.post({"progress", "1"});
    outbox.post({"progress", "2"});
    outbox.deliver_waiting();
    ASSERT_EQ(loop.delivered.size(), 2u);
    loop.run_until_quiet();
    EXPECT_EQ(loop.deliveries, 1);
    outbox.post({"progress", "3"});
    loop.run_until_quiet();
    ASSERT_EQ(loop.delivered.size(), 3u);
    EXPECT_EQ(loop.delivered[2].payload_json, "3");
}

TEST(EventOutbox, ADeliveryWaitsForTheSpacingAfterTheLastOne) {
    Loop loop;
    EventOutbox outbox(200ms, loop.schedule(), loop.deliver());
    outbox.post({"a", "1"});
    loop.run_until_quiet(10ms);
    outbox.post({"a", "2"});  // right after the first delivery: waits
    loop.run_until_quiet(10ms);
    std::this_thread::sleep_for(300ms);
    outbox.post({"a", "3"});  // longer ago than the spacing: at once
    loop.run_until_quiet(10ms);
    ASSERT_EQ(loop.delays.size(), 3u);
    EXPECT_EQ(loop.delays[0], 0ms);
    EXPECT_GT(loop.delays[1], 0ms);
    EXPECT_LE(loop.delays[1], 200ms);
    EXPECT_EQ(loop.delays[2], 0ms);
    EXPECT_EQ(loop.deliveries, 3);
}

// A page that has not run the last delivery yet gets nothing more; what is posted meanwhile waits
// and then arrives whole, in order, in one delivery. Before a command's answer it goes regardless.
TEST(EventOutbox, ADeliveryOnItsWayHoldsBackTheNextUntilThePageCaughtUp) {
    Loop loop;
    loop.held = true;
    EventOutbox outbox(5ms, loop.schedule(), loop.deliver());
    outbox.post({"a", "1"});
    loop.run_until_quiet(20ms);
    ASSERT_EQ(loop.deliveries, 1);
    for (int i = 2; i <= 50; ++i) outbox.post({"a", std::to_string(i)});
    EXPECT_EQ(loop.scheduled(), 0u);
    loop.run_until_quiet(20ms);
    EXPECT_EQ(loop.deliveries, 1);
    outbox.caught_up();
    loop.run_until_quiet(20ms);
    ASSERT_EQ(loop.deliveries, 2);
    ASSERT_EQ(loop.delivered.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(loop.delivered[i].payload_json, std::to_string(i + 1));

    outbox.post({"a", "51"});  // the second delivery is still on its way
    loop.run_until_quiet(20ms);
    EXPECT_EQ(loop.deliveries, 2);
    outbox.deliver_waiting();
    ASSERT_EQ(loop.deliveries, 3);
    EXPECT_EQ(loop.delivered.back().payload_json, "51");
    // Both on their way must be caught up with before anything new goes out by itself.
    outbox.caught_up();
    outbox.post({"a", "52"});
    loop.run_until_quiet(20ms);
    EXPECT_EQ(loop.deliveries, 3);
    outbox.caught_up();
    loop.run_until_quiet(20ms);
    ASSERT_EQ(loop.deliveries, 4);
    EXPECT_EQ(loop.delivered.back().payload_json, "52");
}

// Eight threads posting at once while the loop delivers: every event arrives once, each
// thread's in the order it posted them, in far fewer deliveries than events.
TEST(EventOutbox, PostsFromManyThreadsArriveOnceEachInTheirOrder) {
    Loop loop;
    EventOutbox outbox(5ms, loop.schedule(), loop.deliver());
    constexpr int threads = 8, each = 2000;
    std::atomic<int> done{0};
    std::vector<std::jthread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) outbox.post({std::to_string(t), std::to_string(i)});
            ++done;
        });
    while (done < threads) loop.run_until_quiet(1ms);
    loop.run_until_quiet();
    ASSERT_EQ(loop.delivered.size(), static_cast<std::size_t>(threads * each));
    std::vector<int> next(threads, 0);
    for (const auto& e : loop.delivered) {
        const int t = std::stoi(e.name);
        EXPECT_EQ(e.payload_json, std::to_string(next[t]++));
    }
    EXPECT_LT(loop.deliveries, threads * each / 10);
}

}  // namespace
}  // namespace dm
