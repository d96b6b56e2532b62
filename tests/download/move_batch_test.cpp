// The mover on its own: verified partial files held, flushed and renamed in batches, with a
// bound on the files held at once.
#include "download/move_batch.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "testing/game_files.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using test::put_file;
using test::read_file_text;

std::size_t open_descriptors() {
#ifdef _WIN32
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return handles;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
#endif
}

class Mover : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<const Folder> folder = [this] {
        auto opened = Folder::open(dir.path());
        return std::make_shared<const Folder>(std::move(*opened));
    }();
    std::atomic<bool> stop{false};

    static std::string bytes_of(int i) { return "file " + std::to_string(i) + std::string(i % 50, 'x'); }

    // A verified partial file "fI.part" as a download hands it over: written, open and locked.
    MoveQueue::Item item(int i) {
        const std::string name = "f" + std::to_string(i);
        auto file = folder->open_file(name + ".part", OpenMode::create_new);
        EXPECT_TRUE(file);
        EXPECT_TRUE(file->write_all(bytes_of(i)));
        EXPECT_TRUE(*file->try_lock());
        const std::uint64_t device = file->info()->device;
        auto claim = PartClaims::process().take(dir / (name + ".part"), stop);
        return {std::move(*file), folder, name + ".part", name, name, bytes_of(i).size(), device, std::move(*claim)};
    }
};

TEST_F(Mover, MovesEveryFileThroughFewPlaces) {
    const std::size_t before = open_descriptors();
    MoveQueue moves(stop, 3);
    auto mover = std::async(std::launch::async, [&] { return moves.run(); });
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = t; i < 120; i += 4) EXPECT_TRUE(moves.add(item(i)));
        });
    senders.clear();
    moves.finish();
    ASSERT_TRUE(mover.get());
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(read_file_text(dir / ("f" + std::to_string(i))), bytes_of(i));
        EXPECT_FALSE(std::filesystem::exists(dir / ("f" + std::to_string(i) + ".part")));
    }
    EXPECT_EQ(open_descriptors(), before);  // every moved file let go of
}

// A batch large enough to be renamed on several threads: the first failed rename is answered,
// and every file is let go of either in place or as its complete partial file.
TEST_F(Mover, AFailedMoveInALargeBatchIsAnsweredAndNothingIsLost) {
    constexpr int files = 700;
    constexpr int blocked = 350;
    put_file(dir / ("f" + std::to_string(blocked)) / "inside", "a folder in the way");
    const std::size_t before = open_descriptors();
    MoveQueue moves(stop, 2 * files);
    for (int i = 0; i < files; ++i) ASSERT_TRUE(moves.add(item(i)));
    moves.finish();
    auto moved = moves.run();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, DownloadError::Kind::io);
    EXPECT_TRUE(moved.error().message.starts_with("f" + std::to_string(blocked) + ":")) << moved.error().message;
    EXPECT_EQ(open_descriptors(), before);
    for (int i = 0; i < files; ++i) {
        const auto name = dir / ("f" + std::to_string(i));
        const bool in_place = i != blocked && std::filesystem::is_regular_file(name);
        EXPECT_EQ(read_file_text(in_place ? name : std::filesystem::path(name) += ".part"), bytes_of(i)) << i;
    }
    auto again = folder->open_file("f" + std::to_string(blocked) + ".part", OpenMode::read_write);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again->try_lock());
}

// With no room, a download waits; a stop ends the wait and every held file stays a complete
// partial file, let go of for the next install.
TEST_F(Mover, AFullQueueHoldsTheDownloadUntilAStop) {
    MoveQueue moves(stop, 2);
    ASSERT_TRUE(moves.add(item(0)));
    ASSERT_TRUE(moves.add(item(1)));
    auto third = std::async(std::launch::async, [&] { return moves.add(item(2)); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
    stop = true;
    EXPECT_FALSE(third.get());
    EXPECT_TRUE(moves.run());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file_text(dir / ("f" + std::to_string(i) + ".part")), bytes_of(i));
        EXPECT_FALSE(std::filesystem::exists(dir / ("f" + std::to_string(i))));
        auto again = folder->open_file("f" + std::to_string(i) + ".part", OpenMode::read_write);
        EXPECT_TRUE(*again->try_lock()) << i;
    }
}

}  // namespace
}  // namespace dm
