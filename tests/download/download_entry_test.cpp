/*
 * Drives download_entry against the development content service. Each test publishes a file, may
 * plant a partial file or inject a server fault, runs one download into the game folder, and
 * checks the final file, the ".part" file, the byte counter, the progress calls and the Range
 * header sent. Bytes go to "<path>.part" first. A shorter partial file is continued with a Range
 * request. The result is checked against the entry's size and its SHA-256 over the whole file, and
 * only then moved into place. Failures keep bytes that may still be good and delete a partial file
 * that cannot be.
 */
#include "download/download_entry.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "manifest/sha256_file.h"

#ifndef EDQUOT
// Windows has no quota code of errno's kind; its full-disk codes are tested in install_win32_test.
#define EDQUOT ENOSPC
#endif

namespace dm {
namespace {

using dev::Fault;
using Kind = DownloadError::Kind;
using test::pattern;
using test::put_file;

// One progress report: the entry path, shared.downloaded at that moment (a running count across
// entries, including resumed bytes), and shared.total.
struct Call {
    std::string path;
    std::uint64_t downloaded, total;
    bool operator==(const Call&) const = default;
};

class DownloadEntry : public test::ContentTest {
protected:
    DownloadShared shared;
    // The progress callback appends under this mutex, so reports from any thread stay whole.
    std::mutex mutex;
    std::vector<Call> calls;

    DownloadEntry() {
        shared.client = *DownloadClient::create();
        // The total is passed back as the third value of every progress call, as the 1u << 30 in
        // the expectations shows.
        shared.total = 1 << 30;
        shared.progress = [this](std::string_view path, std::uint64_t downloaded, std::uint64_t total) {
            std::lock_guard lock(mutex);
            calls.push_back({std::string(path), downloaded, total});
        };
    }

    // Each download goes into the fixture's game folder from the service's base URL. All downloads
    // in a test share one client and one counter.
    Status<DownloadError> run(const Entry& e) { return download_entry(game, content.base_url(), e, shared); }
    void expect_failure(const Entry& e, Kind kind, const std::string& message) {
        auto r = run(e);
        ASSERT_FALSE(r) << e.path;
        EXPECT_EQ(r.error().kind, kind) << e.path;
        EXPECT_EQ(r.error().message, message) << e.path;
    }
    // Reads the partial file that a download keeps next to its target.
    std::string part(const std::string& path) { return game_file(path + ".part"); }
    bool part_exists(const std::string& path) { return exists(path + ".part"); }
};

TEST_F(DownloadEntry, FetchesVerifiesAndMovesIntoPlace) {
    // Only the size rule makes chunks here, however slow the build: the time rule waits a minute.
    shared.client = *DownloadClient::create({.hand_off = std::chrono::minutes(1)});
    // 700 KiB gives two full 256 KiB chunks and a shorter rest, so the size rule shows between
    // reports.
    const std::string data = pattern(700 * 1024);
    auto e = publish("bin/client.dll", data);
    // An already installed file is replaced, not appended to or kept.
    put_file(game / "bin/client.dll", "old");
    ASSERT_TRUE(run(e));
    EXPECT_EQ(game_file("bin/client.dll"), data);
    EXPECT_FALSE(part_exists("bin/client.dll"));
    EXPECT_EQ(shared.downloaded, data.size());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Call{"bin/client.dll", data.size(), 1u << 30}));
    EXPECT_GE(calls[0].downloaded, 256u * 1024);  // every chunk but the last is at least 256 KiB
    for (std::size_t i = 0; i + 2 < calls.size(); ++i) EXPECT_GE(calls[i + 1].downloaded - calls[i].downloaded, 256u * 1024);
}

TEST_F(DownloadEntry, BackslashPathsAndEscapedNames) {
    auto e = publish("Data/dil ğ%1.pak", "xyz");
    // The manifest path uses a backslash, while the file was published with '/'. The name's space,
    // non-ASCII letter and '%' must still reach the service intact.
    e.path = "Data\\dil ğ%1.pak";
    ASSERT_TRUE(run(e));
    EXPECT_EQ(game_file("Data/dil ğ%1.pak"), "xyz");
}

TEST_F(DownloadEntry, ContinuesAPartialFileWithRange) {
    const std::string data = pattern(5000);
    auto e = publish("a.bin", data);
    // 1000 correct bytes are already on disk, so only the remaining 4000 are requested.
    put_file(game / "a.bin.part", data.substr(0, 1000));
    ASSERT_TRUE(run(e));
    EXPECT_EQ(content.last_range("a.bin"), "bytes=1000-");
    EXPECT_EQ(game_file("a.bin"), data);
    EXPECT_EQ(calls, (std::vector<Call>{{"a.bin", 5000, 1u << 30}}));  // one chunk, resumed bytes included
}

TEST_F(DownloadEntry, RestartsWhenTheServerIgnoresRange) {
    const std::string data = pattern(5000);
    auto e = publish("a.bin", data);
    put_file(game / "a.bin.part", std::string(1000, 'z'));
    // The server answers with the whole file instead of a 206, so the download restarts from zero.
    // The counter ends at 5000, not 1000 more than that.
    content.set_fault("a.bin", Fault::ignore_range);
    ASSERT_TRUE(run(e));
    EXPECT_EQ(game_file("a.bin"), data);
    EXPECT_EQ(shared.downloaded, 5000u);
}

TEST_F(DownloadEntry, DeletesAPartialFileLongerThanTheEntry) {
    const std::string data = pattern(100);
    auto e = publish("a.bin", data);
    // A partial file one byte longer than the entry cannot be a prefix of it, so it is deleted and
    // no Range is sent.
    put_file(game / "a.bin.part", std::string(101, 'z'));
    ASSERT_TRUE(run(e));
    EXPECT_EQ(content.last_range("a.bin"), "");
    EXPECT_EQ(game_file("a.bin"), data);
    EXPECT_EQ(shared.downloaded, 100u);
}

TEST_F(DownloadEntry, CompletePartialFileNeedsNoRequest) {
    const std::string data = pattern(3000);
    auto e = publish("a.bin", data);
    // A partial file that is already the entry's full size is verified and moved without a
    // request, and it still gets one progress report.
    put_file(game / "a.bin.part", data);
    ASSERT_TRUE(run(e));
    EXPECT_EQ(content.file_requests(), 0);
    EXPECT_EQ(calls, (std::vector<Call>{{"a.bin", 3000, 1u << 30}}));
    EXPECT_EQ(game_file("a.bin"), data);
}

TEST_F(DownloadEntry, EmptyEntryNeedsNoRequest) {
    auto e = publish("empty.txt", "");
    put_file(game / "empty.txt.part", "leftover");  // longer than 0: deleted, then created empty
    // An empty entry adds nothing to the running counter, so its single report carries the 7 set
    // here.
    shared.downloaded = 7;
    ASSERT_TRUE(run(e));
    EXPECT_EQ(content.file_requests(), 0);
    EXPECT_EQ(calls, (std::vector<Call>{{"empty.txt", 7, 1u << 30}}));
    EXPECT_TRUE(exists("empty.txt"));
    EXPECT_EQ(game_file("empty.txt"), "");

    // Dropping the first hex digit and appending "0" keeps the digest's length but changes its
    // value, so even an empty file fails verification and nothing is moved into place.
    expect_failure({"other.txt", 0, e.sha256.substr(1) + "0"}, Kind::hash_mismatch, "other.txt");
    EXPECT_FALSE(exists("other.txt"));
}

TEST_F(DownloadEntry, FailureStatusLeavesThePartialFileAlone) {
    auto e = publish("a.bin", pattern(100));
    content.set_fault("a.bin", Fault::not_found);
    // An error status writes nothing: with no partial file none is created, and an existing one
    // below stays as it was.
    expect_failure(e, Kind::network, "a.bin -> HTTP 404");
    EXPECT_FALSE(part_exists("a.bin"));

    put_file(game / "a.bin.part", "abc");
    content.set_fault("a.bin", Fault::server_error);
    expect_failure(e, Kind::network, "a.bin -> HTTP 500");
    EXPECT_EQ(part("a.bin"), "abc");
}

TEST_F(DownloadEntry, ShortBodyKeepsWhatCame) {
    const std::string data = pattern(4000);
    auto e = publish("a.bin", data);
    content.set_fault("a.bin", Fault::short_body);
    // The fault stops after 3000 of the 4000 bytes; the message gives the bytes received and the
    // bytes expected.
    expect_failure(e, Kind::network, "a.bin: eksik indi (3000/4000)");
    EXPECT_EQ(part("a.bin"), data.substr(0, 3000));
    EXPECT_FALSE(exists("a.bin"));

    content.clear_faults();  // the next attempt continues it
    ASSERT_TRUE(run(e));
    EXPECT_EQ(content.last_range("a.bin"), "bytes=3000-");
    EXPECT_EQ(game_file("a.bin"), data);
}

TEST_F(DownloadEntry, LongBodyStopsAtTheEntrySize) {
    const std::string data = pattern(300 * 1024);
    auto e = publish("a.bin", data);
    content.set_fault("a.bin", Fault::long_body);
    // The server offers a gigabyte beyond the file. The client stops at the entry's size, and the
    // bytes_sent check shows the extra data was never read.
    content.set_long_body_extra(std::uint64_t{1} << 30);
    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::network);
    EXPECT_TRUE(r.error().message.starts_with("a.bin: eksik indi (")) << r.error().message;
    EXPECT_LE(part("a.bin").size(), data.size());
    EXPECT_LT(content.bytes_sent(), std::uint64_t{64} << 20);  // the gigabyte was never asked for
    EXPECT_FALSE(exists("a.bin"));
}

TEST_F(DownloadEntry, WrongDigestDeletesThePartialFile) {
    auto e = publish("a.bin", pattern(2000));
    put_file(game / "a.bin", "installed");
    content.set_fault("a.bin", Fault::wrong_digest);
    expect_failure(e, Kind::hash_mismatch, "a.bin");
    EXPECT_FALSE(part_exists("a.bin"));
    // The installed file stays, because the bad bytes never left the partial file.
    EXPECT_EQ(game_file("a.bin"), "installed");
}

// The digest covers the whole file: the earlier bytes that a continued file already held count
// as much as the bytes that arrive.
TEST_F(DownloadEntry, ContinuedFileWithWrongEarlierBytesFailsItsDigest) {
    const std::string data = pattern(5000);
    auto e = publish("a.bin", data);
    put_file(game / "a.bin.part", std::string(1000, 'z'));
    expect_failure(e, Kind::hash_mismatch, "a.bin");
    EXPECT_EQ(content.last_range("a.bin"), "bytes=1000-");
    EXPECT_FALSE(part_exists("a.bin"));
    EXPECT_FALSE(exists("a.bin"));
}

TEST_F(DownloadEntry, DigestInCapitalsIsAccepted) {
    auto e = publish("a.bin", pattern(10));
    // Upper-cases each hex digit; the cast through unsigned char keeps toupper defined for every
    // char value.
    for (char& c : e.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(run(e));
}

TEST_F(DownloadEntry, ConnectionLostMidBody) {
    const std::string data = pattern(600 * 1024);
    auto e = publish("a.bin", data);
    content.set_fault("a.bin", Fault::reset_mid_body);
    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::network);
    EXPECT_TRUE(r.error().message.starts_with("a.bin: ")) << r.error().message;
    // The fault drops the connection after half the body, and that half stays for a later resume.
    EXPECT_EQ(part("a.bin"), data.substr(0, data.size() / 2));
}

TEST_F(DownloadEntry, UnsafePathTouchesNothing) {
    // A path that leaves the game folder is refused before any folder is made or any request is
    // sent.
    expect_failure({"../x", 1, "00"}, Kind::io, "güvenli olmayan yol: ../x");
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_EQ(content.file_requests(), 0);
}

TEST_F(DownloadEntry, UnusableAddressIsANetworkFailure) {
    auto e = publish("a.bin", "x");
    // A base URL without a scheme and one with an unsupported scheme both fail as network errors,
    // not io.
    auto r = download_entry(game, "/", e, shared);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::network);
    r = download_entry(game, "ftp://127.0.0.1/", e, shared);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::network);
}

TEST_F(DownloadEntry, FileErrorsAreIo) {
    auto e = publish("bin/a.bin", "abc");
    // A plain file where the "bin" folder belongs makes creating the folder fail.
    put_file(game / "bin", "a file where the folder goes");
    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::io);
    EXPECT_TRUE(r.error().message.starts_with("bin/a.bin: ")) << r.error().message;

    std::filesystem::remove(game / "bin");
    // The target is a non-empty folder, so moving the partial file onto it fails, and the
    // downloaded bytes stay in the partial file.
    std::filesystem::create_directories(game / "bin/a.bin/occupied");  // a folder that cannot be replaced
    r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::io);
    EXPECT_EQ(part("bin/a.bin"), "abc");
}

TEST(MapIoError, StorageFullIsDiskFull) {
    // ENOSPC and EDQUOT map to disk_full with the bare path. Other codes map to io, with the
    // system's message appended after the path.
    const std::pair<int, Kind> rows[] = {
        {ENOSPC, Kind::disk_full}, {EDQUOT, Kind::disk_full}, {EACCES, Kind::io}, {EIO, Kind::io}};
    for (auto [code, kind] : rows) {
        auto e = map_io_error({code, std::generic_category()}, "bin/x.dll");
        EXPECT_EQ(e.kind, kind) << code;
        EXPECT_EQ(e.message, kind == Kind::disk_full ? "bin/x.dll" : "bin/x.dll: " + std::generic_category().message(code));
    }
    // kind_name gives the enumerator's own name as text.
    EXPECT_EQ(kind_name(Kind::hash_mismatch), "hash_mismatch");
}

}  // namespace
}  // namespace dm
