/*
 * Tests the steps that decide which manifest entries must be downloaded: path checks and joining,
 * file digests, needs_download for one entry, select_pending for a whole list, and judge_entries,
 * which reports a Verdict for each entry through a callback. An entry is pending unless a regular
 * file of exactly its size exists at its path and its digest matches, ignoring ASCII case.
 * select_pending keeps manifest order and duplicates. It refuses the whole list with "unsafe_path"
 * before opening any file, and on several hashing threads it must give what needs_download gives
 * one entry at a time. judge_entries reports metadata verdicts before any digest verdict and reads
 * nothing once its stop flag is set.
 */
#include "manifest/pending.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/game_files.h"
#include "testing/open_watch.h"
#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"

namespace dm {
namespace {

using test::TempDir;
using test::digest_of;
using test::put_file;

// Digest of zero bytes; the first Sha256File row checks that sha256_file gives it for an empty
// file.
const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Changes ASCII letters only. The unsigned char cast keeps bytes above 0x7F from reaching toupper
// as negative values, which is undefined behaviour.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(EntryPath, SafetyRule) {
    // Refused: the empty name, absolute or drive-like names, a colon, empty segments from doubled
    // or trailing separators of either slash, and a segment that is exactly "..". Accepted: "."
    // segments, dots that are only part of a name, mixed separators, spaces and non-ASCII names.
    const std::pair<const char*, bool> rows[] = {
        {"", false}, {"/etc/passwd", false}, {"\\x", false}, {"C:x", false}, {"a:b", false},
        {"bin//x", false}, {"bin\\\\x", false}, {"bin/", false}, {"bin\\", false}, {"../x", false},
        {"a/../b", false}, {"a/..", false}, {"a\\..\\b", false}, {"..", false},
        {"bin/client.dll", true}, {"./a", true}, {"a/./b", true}, {"a/.", true}, {".../x", true},
        {"..a/b", true}, {"a/b..", true}, {"bin\\a/b", true}, {"Data/dil dosyası.pak", true},
        {" a /. b.", true}, {"x", true},
    };
    for (auto [path, safe] : rows) EXPECT_EQ(is_safe_entry_path(path), safe) << path;
}

TEST(EntryPath, BackslashSeparatesAndPartAppends) {
    // A backslash in the entry becomes a slash in the result, and a trailing slash on the game
    // folder is not doubled; part_file only appends ".part".
    EXPECT_EQ(entry_file("/g/game", "bin\\client.dll"), "/g/game/bin/client.dll");
    EXPECT_EQ(entry_file("/g/game/", "a/b"), "/g/game/a/b");
    EXPECT_EQ(part_file("/g/game/bin/client.dll"), "/g/game/bin/client.dll.part");
}

TEST(Sha256File, DigestsWholeFileAcrossBlocks) {
    TempDir dir;
    // Just over three megabytes, and an odd length, so it is a multiple of no power-of-two block
    // size and the last read is partial. The i / 1000 term breaks the 256-byte cycle that i * 7
    // alone would repeat.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    const std::pair<std::string, std::string> rows[] = {
        {"", empty_digest},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1 << 20, 'x'), digest_of(std::string(1 << 20, 'x'))},
        {big, digest_of(big)},
    };
    for (const auto& [content, digest] : rows) {
        put_file(dir.path() / "f", content);
        EXPECT_EQ(sha256_file(dir.path() / "f"), digest) << content.size();
    }
    // A missing file and a folder both give nullopt, never a digest.
    EXPECT_EQ(sha256_file(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(sha256_file(dir.path()), std::nullopt);  // a folder: the read fails
}

// A game file read for its digest keeps the access time it had, even where the file system would
// record the first read after a write: the read must not leave an inode to write back.
TEST(Sha256File, ReadingForTheDigestKeepsTheAccessTime) {
    TempDir dir;
    const auto file = dir.path() / "f";
    put_file(file, "hello");
    // The first timespec sets the access time to 10^9 seconds after the epoch. The second,
    // UTIME_OMIT, leaves the modification time as the write set it.
    const timespec old_access[2] = {{1000000000, 0}, {0, UTIME_OMIT}};  // long before the write
    auto access_time = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_atim.tv_sec;
    };
    // Pass 0 hashes by path and pass 1 through a file from open_for_reading. Each pass first
    // resets the access time, so any update during that pass shows.
    for (int by_open_file = 0; by_open_file < 2; ++by_open_file) {
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_access, 0), 0);
        if (by_open_file) {
            auto opened = open_for_reading(file);
            ASSERT_TRUE(opened);
            EXPECT_EQ(sha256_of(*opened), digest_of("hello"));
        } else {
            EXPECT_EQ(sha256_file(file), digest_of("hello"));
        }
        EXPECT_EQ(access_time(), 1000000000) << by_open_file;
    }
}

TEST(Sha256File, DigestComparisonIgnoresAsciiCaseOnly) {
    // Hex digests match regardless of letter case. A shorter digest, a non-ASCII byte in place of
    // a letter, or a different digit does not match.
    EXPECT_TRUE(digest_matches(empty_digest, upper(empty_digest)));
    EXPECT_FALSE(digest_matches(empty_digest, empty_digest.substr(1)));
    EXPECT_FALSE(digest_matches("ab", "a\xc2"));
    EXPECT_FALSE(digest_matches("ab", "ac"));
}

TEST(Pending, JudgesEachFileByItsSizeAndDigest) {
    TempDir dir;
    const auto game = dir.path() / "game";
    put_file(game / "ok.bin", "hello");
    put_file(game / "bin/upper.bin", "hello");
    put_file(game / "short.bin", "hell");
    put_file(game / "long.bin", "hello!");
    put_file(game / "changed.bin", "jello");
    put_file(game / "empty.bin", "");
    std::filesystem::create_directories(game / "folder.bin");
    const std::string hello = digest_of("hello");

    struct Row {
        Entry entry;
        bool pending;
    };
    // Wrong sizes, changed content, a missing file, a truncated or non-hex digest and a folder are
    // all pending. An uppercase digest and a backslash path still match. A matching size of zero
    // is not enough: empty.bin with a wrong digest and the missing no-empty.bin are both pending.
    const Row rows[] = {
        {{"ok.bin", 5, hello}, false},
        {{"bin\\upper.bin", 5, upper(hello)}, false},
        {{"short.bin", 5, hello}, true},
        {{"long.bin", 5, hello}, true},
        {{"changed.bin", 5, hello}, true},
        {{"missing.bin", 5, hello}, true},
        {{"ok.bin", 5, hello.substr(0, 63)}, true},
        {{"ok.bin", 5, "zz" + hello.substr(2)}, true},
        {{"folder.bin", 0, empty_digest}, true},
        {{"empty.bin", 0, empty_digest}, false},
        {{"empty.bin", 0, hello}, true},
        {{"no-empty.bin", 0, empty_digest}, true},
    };
    for (const auto& row : rows) EXPECT_EQ(needs_download(game, row.entry), row.pending) << row.entry.path;
}

TEST(Pending, KeepsManifestOrderAndDuplicates) {
    TempDir dir;
    put_file(dir.path() / "a", "x");
    // b is missing, a matches its file, c is missing, and b appears again. The result keeps both b
    // entries in their places and drops only a.
    const std::vector<Entry> entries = {
        {"b", 1, digest_of("b")}, {"a", 1, digest_of("x")}, {"c", 2, "00"}, {"b", 1, digest_of("b")}};
    auto pending = select_pending(dir.path(), entries);
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, (std::vector<Entry>{entries[0], entries[2], entries[3]}));
    // An empty list gives a successful, empty result, not an error.
    EXPECT_TRUE(select_pending(dir.path(), {})->empty());
}

TEST(Pending, UnsafePathFailsBeforeAnyFileIsRead) {
    TempDir dir;
    // Enough present files that every hashing thread would have some to open.
    std::vector<Entry> entries;
    // Forty present files whose digest never matches, so each would be opened and hashed if
    // reading began.
    for (int i = 0; i < 40; ++i) {
        put_file(dir.path() / ("f" + std::to_string(i)), "abc");
        entries.push_back({"f" + std::to_string(i), 3, "wrong"});
    }
    // Each refused path goes in at index 4, after readable entries, so a check made while hashing,
    // not before it, would already have opened files. It is erased again before the next case.
    for (const char* unsafe : {"../escape", "a//b", "C:x"}) {
        entries.insert(entries.begin() + 4, {unsafe, 1, "00"});
        test::OpenWatch watch(dir.path());
        auto pending = select_pending(dir.path(), entries);
        ASSERT_FALSE(pending) << unsafe;
        EXPECT_EQ(pending.error(), "unsafe_path");
        EXPECT_EQ(watch.opens(), 0) << unsafe;
        entries.erase(entries.begin() + 4);
    }

    test::OpenWatch watch(dir.path());  // the same files are read once the list is safe
    EXPECT_EQ(select_pending(dir.path(), entries)->size(), 40u);
    // With the list accepted, each of the 40 files is opened exactly once, and all 40 are pending
    // because the digest is wrong.
    EXPECT_EQ(watch.opens(), 40);
}

// Many files of every kind, judged on several threads, give exactly what judging each file in
// turn gives, in the manifest's order, duplicates included.
TEST(Pending, SeveralThreadsGiveTheSameListAsOneByOne) {
    // The comparison proves nothing unless hashing_threads gives more than one thread for 100
    // entries.
    ASSERT_GT(hashing_threads(100), 1u) << "needs a machine with more than one core";
    TempDir dir;
    const auto game = dir.path() / "game";
    std::vector<Entry> entries;
    // i % 6 picks the file's state and i % 7 spreads files over seven folders. Sizes come from i *
    // 4099 % 300000; for example, i = 1 gives 4099 bytes. Odd i get an uppercase digest.
    for (int i = 0; i < 120; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        const std::string content = test::pattern(static_cast<std::size_t>(i * 4099 % 300000), i);
        switch (i % 6) {
        case 0: put_file(game / name, content); break;                     // in place
        case 1: break;                                                      // missing
        case 2: put_file(game / name, content + "x"); break;               // longer
        case 3: put_file(game / name, test::pattern(content.size(), i + 1)); break;  // changed
        // The entry is pushed here and again below, giving an adjacent duplicate of an entry that
        // is in place.
        case 4: put_file(game / name, content); entries.push_back({name, content.size(), digest_of(content)}); break;
        case 5: std::filesystem::create_directories(game / name); break;  // a folder in its place
        }
        entries.push_back({name, content.size(), i % 2 ? upper(digest_of(content)) : digest_of(content)});
    }
    // entries[3] comes from i = 3, the changed file, and entries[0] from i = 0, which is in place.
    entries.push_back(entries[3]);  // a duplicate of a pending entry
    entries.push_back(entries[0]);  // and of one in place

    std::vector<Entry> one_by_one;
    for (const auto& e : entries)
        if (needs_download(game, e)) one_by_one.push_back(e);
    // Both bounds stop the comparison from passing trivially with everything or nothing pending.
    ASSERT_GT(one_by_one.size(), 10u);
    ASSERT_LT(one_by_one.size(), entries.size() - 10);

    // Three rounds, so a result that depends on thread scheduling shows as a mismatch.
    for (int round = 0; round < 3; ++round) {
        auto pending = select_pending(game, entries);
        ASSERT_TRUE(pending);
        EXPECT_EQ(*pending, one_by_one);
    }
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// What metadata settles (missing, another size, a folder) is told before any file is hashed, so
// that an install can fetch it while the rest is read; each entry is told exactly once.
TEST(JudgeEntries, MetadataVerdictsComeBeforeAnyDigest) {
    TempDir dir;
    std::vector<Entry> entries;
    std::vector<bool> by_metadata;
    // Kinds by i % 4: 0 in place, 1 same size with other content (needs a digest), 2 longer, 3
    // missing. Kinds 2 and 3 are settled by metadata alone.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i), content = test::pattern(1000 + i, i);
        const int kind = i % 4;
        if (kind == 0) put_file(dir.path() / name, content);                                    // in place
        if (kind == 1) put_file(dir.path() / name, test::pattern(content.size(), i + 1));  // changed
        if (kind == 2) put_file(dir.path() / name, content + "x");                             // longer
        entries.push_back({name, content.size(), digest_of(content)});
        by_metadata.push_back(kind >= 2);
    }
    // The callback may run on several threads, so it appends under the mutex.
    std::mutex mutex;
    std::vector<std::pair<std::size_t, bool>> told;
    const std::atomic<bool> stop{false};
    judge_entries(dir.path(), entries, [&](std::size_t i, Verdict verdict) {
        std::lock_guard lock(mutex);
        told.emplace_back(i, verdict == Verdict::pending);
    }, stop);

    ASSERT_EQ(told.size(), entries.size());
    std::vector<int> times(entries.size(), 0);
    // last_metadata is the latest position of a metadata verdict and first_digest the earliest
    // position of a digest verdict. Starting first_digest at told.size() lets the order check pass
    // if no digest verdict came.
    std::size_t last_metadata = 0, first_digest = told.size();
    for (std::size_t k = 0; k < told.size(); ++k) {
        const auto [i, pending] = told[k];
        ++times[i];
        // Only kind 0 is in place; every other kind is pending.
        EXPECT_EQ(pending, i % 4 != 0) << entries[i].path;
        if (by_metadata[i]) last_metadata = k;
        else first_digest = std::min(first_digest, k);
    }
    EXPECT_LT(last_metadata, first_digest);
    // Each index is reported exactly once, so all 300 tallies must equal 1.
    EXPECT_EQ(std::count(times.begin(), times.end(), 1), static_cast<long>(entries.size()));
}

TEST(JudgeEntries, NothingIsJudgedOnceStopped) {
    TempDir dir;
    std::vector<Entry> entries;
    for (int i = 0; i < 50; ++i) {
        put_file(dir.path() / ("f" + std::to_string(i)), "abc");
        entries.push_back({"f" + std::to_string(i), 3, "wrong"});
    }
    // The flag is already set, so the call must return with no callback and none of the 50 files
    // opened.
    const std::atomic<bool> stop{true};
    test::OpenWatch watch(dir.path());
    int told = 0;
    judge_entries(dir.path(), entries, [&](std::size_t, Verdict) { ++told; }, stop);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(watch.opens(), 0);
}

}  // namespace
}  // namespace dm
