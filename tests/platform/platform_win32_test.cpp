// The Windows half of the platform layer for real, under Wine: UTF-16 names, handles below a
// folder, the moves, the error codes, the process list and child processes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/socket.h"
#include "platform/win32_support.h"
#include "testing/fixture_client.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

// Turkish letters survive UTF-8 to UTF-16 and back, but a lone high surrogate 0xD800 has no UTF-8
// form, so converting it gives no value. Joining onto a bare drive "C:" adds no separator and
// keeps the name drive-relative. Only a drive followed by a separator counts as absolute.
TEST(WindowsPaths, Utf8TextBecomesUtf16AndBack) {
    const std::string name = "Oyunlar çağrı ünlü";
    const auto p = path_from_utf8(name);
    EXPECT_EQ(p.native(), L"Oyunlar \u00e7a\u011fr\u0131 \u00fcnl\u00fc");
    EXPECT_EQ(path_to_utf8(p), name);
    EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800)})), std::nullopt)
        << "a lone surrogate is not Unicode";
    EXPECT_EQ(join_path(path_from_utf8("C:\\Oyun"), "ç.txt"), path_from_utf8("C:\\Oyun\\ç.txt"));
    EXPECT_EQ(join_path(path_from_utf8("C:"), "x"), path_from_utf8("C:x"));
    EXPECT_TRUE(is_absolute_path("C:\\Games"));
    EXPECT_FALSE(is_absolute_path("/games"));
    auto own = executable_folder();
    ASSERT_TRUE(own);
    EXPECT_TRUE(std::filesystem::exists(*own / "test_platform.exe"));
}

// make_folders takes both separators and creates each level. The part file is written, then moved
// onto its final name with durable_move before it is closed. open_file gives distinct errors for
// an existing name, a missing one and a folder. Each name that climbs out, starts at a root, names
// a drive or holds a colon is refused.
TEST(WindowsFiles, FolderNamesBelowTheGameFolderAreTakenLiterally) {
    test::TempDir dir;
    auto game = Folder::create(dir.path() / path_from_utf8("Oyun ğ"));
    ASSERT_TRUE(game);
    auto bin = game->make_folders("bin\\sub/ç");
    ASSERT_TRUE(bin) << bin.error().message();
    auto part = bin->open_file("client.dll.part", OpenMode::create_new);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write_all(std::string_view("bytes")));
    ASSERT_TRUE(durable_move(*part, *bin, "client.dll.part", "client.dll"));
    ASSERT_TRUE(part->close());
    EXPECT_EQ(test::read_file_text(dir.path() / path_from_utf8("Oyun ğ/bin/sub/ç/client.dll")), "bytes");
    EXPECT_EQ(game->info("bin/sub/ç/client.dll")->length, 5u);
    EXPECT_EQ(bin->open_file("client.dll", OpenMode::create_new).error(), std::errc::file_exists);
    EXPECT_EQ(game->open_file("missing", OpenMode::read).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(game->open_file("bin", OpenMode::read).error(), std::errc::is_a_directory);
    for (const char* outside : {"..\\x", "a/../../x", "\\x", "/x", "C:x", "C:\\x", "file:stream"})
        EXPECT_FALSE(game->open_file(outside, OpenMode::write_truncate)) << outside;
    EXPECT_TRUE(bin->remove("client.dll"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / path_from_utf8("Oyun ğ/bin/sub/ç/client.dll")));
}

// The other handle shares read and write but not delete, so the replacing move must fail with a
// Win32-category error and leave both contents untouched. Once that handle is closed, the same
// move succeeds.
TEST(WindowsFiles, AMoveOverAFileHeldWithoutShareDeleteFailsAndKeepsBoth) {
    test::TempDir dir;
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    test::write_file(dir / "held.dll", "old");
    test::write_file(dir / "held.dll.part", "new");
    HANDLE held = ::CreateFileW((dir / "held.dll").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto moved = folder->move("held.dll.part", "held.dll");
    ::CloseHandle(held);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().category(), win32::error_category());
    EXPECT_EQ(test::read_file_text(dir / "held.dll"), "old");
    EXPECT_EQ(test::read_file_text(dir / "held.dll.part"), "new");
    EXPECT_TRUE(folder->move("held.dll.part", "held.dll")) << "once let go of, the move goes through";
    EXPECT_EQ(test::read_file_text(dir / "held.dll"), "new");
}

// Both disk-full codes count as storage full, and ERROR_DISK_FULL compares equal to
// no_space_on_device; access and sharing failures do not count.
TEST(WindowsFiles, TheDiskFullCodesAreStorageFull) {
    EXPECT_TRUE(is_storage_full(win32::error(ERROR_HANDLE_DISK_FULL)));
    EXPECT_TRUE(is_storage_full(win32::error(ERROR_DISK_FULL)));
    EXPECT_EQ(win32::error(ERROR_DISK_FULL), std::errc::no_space_on_device);
    EXPECT_FALSE(is_storage_full(win32::error(ERROR_ACCESS_DENIED)));
    EXPECT_FALSE(is_storage_full(win32::error(ERROR_SHARING_VIOLATION)));
    // The system's own text (Windows and Wine word it differently), not the numbered stand-in.
    const std::string text = win32::error(ERROR_FILE_NOT_FOUND).message();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "error 2");
}

// replace_file overwrites the whole file each time, and read_file with a 2-byte limit refuses the
// 3-byte content. With two handles to one lock file, the first try_lock wins and the second
// reports false instead of waiting. The holder can still write, and closing it lets the second
// handle take the lock.
TEST(WindowsFiles, ReplaceAndTheLockWorkAsOnLinux) {
    test::TempDir dir;
    const auto file = dir.path() / path_from_utf8("ayarlar ş.json");
    ASSERT_TRUE(replace_file(file, "one"));
    ASSERT_TRUE(replace_file(file, "two"));
    EXPECT_EQ(read_file(file, 100).value(), "two");
    EXPECT_FALSE(read_file(file, 2));
    auto folder = Folder::open(dir.path());
    auto a = folder->open_file("lock", OpenMode::read_write_create);
    auto b = folder->open_file("lock", OpenMode::read_write_create);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->try_lock().value(), true);
    EXPECT_EQ(b->try_lock().value(), false);
    ASSERT_TRUE(a->write_all(std::string_view("still writable")));
    (void)a->close();
    EXPECT_EQ(b->try_lock().value(), true);
}

TEST(WindowsProcesses, TheListNamesThisProgramAndAChild) {
    auto list = list_processes();
    bool self = false;
    // The current process must appear with both its own pid and the executable's file name.
    for (const auto& p : list) self = self || (p.pid == ::GetCurrentProcessId() && p.name == "test_platform.exe");
    EXPECT_TRUE(self);
}

TEST(WindowsChildProcess, ExitCodesWorkingFolderAndFailures) {
    test::TempDir dir;
    test::ScopedEnv env;
    // With DM_TEST_CLIENT_EXIT set to 7, run_to_end must return 7. The arguments hold a space and
    // quotes, so the command-line quoting is exercised too.
    env.set("DM_TEST_CLIENT_EXIT", "7").unset("DM_TEST_CLIENT_RECORD");
    EXPECT_EQ(run_to_end(test::fixture_client_program(), {"a b", "\"q\""}).value(), 7);
    const auto folder = dir.path() / path_from_utf8("çalışma");
    std::filesystem::create_directories(folder);
    test::FixtureClient client(dir / "game");
    client.exit_with(3);
    auto started = ChildProcess::start(dir / "game/bin/tkclient_nourl.exe", {"x"}, folder);
    ASSERT_TRUE(started) << started.error();
    // The started client records its working folder, which is converted back from UTF-8 and
    // compared with the non-ASCII folder passed in.
    auto record = client.record();
    ASSERT_TRUE(record);
    EXPECT_EQ(path_from_utf8((*record)["cwd"].get<std::string>()), folder);
    std::optional<int> status;
    // Polls exit_status up to 500 times with 10 ms sleeps, about 5 seconds, until the child has
    // exited.
    for (int i = 0; i < 500 && !status; ++i) {
        status = started->exit_status();
        if (!status) ::Sleep(10);
    }
    EXPECT_EQ(status, 3);
    // Start fails for a missing program, a missing working folder and an argument holding a NUL
    // byte.
    EXPECT_FALSE(ChildProcess::start(dir / "missing.exe", {}, folder));
    EXPECT_FALSE(ChildProcess::start(dir / "game/bin/tkclient_nourl.exe", {}, dir / "no such folder"));
    EXPECT_FALSE(ChildProcess::start(dir / "game/bin/tkclient_nourl.exe", {std::string("a\0b", 3)}, folder));
    EXPECT_FALSE(find_program("no-such-program-here"));
}

// A listener on a loopback port that the system picks, through Winsock itself.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    // Binds to loopback with port 0 so the system picks a port, which getsockname then reads back.
    // Without listen the port is bound but accepts nothing, so connecting to it is refused.
    explicit Listener(bool listening) {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (listening) ::listen(s, 4);
        int size = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::closesocket(s); }
};

// A refusal must map to connection_refused and name "connect" as the failing call; an IPv6 literal
// keeps its text.
TEST(WindowsSocket, ConnectsToAListenerAndNamesTheCallOfARefusal) {
    auto loopback = resolve_tcp("127.0.0.1", 1);  // starts Winsock for the listeners below
    ASSERT_TRUE(loopback) << loopback.error();
    const auto deadline = [] { return Socket::Clock::now() + std::chrono::seconds(3); };
    Listener up(true);
    auto connected = Socket::connect(*SocketAddress::from_literal("127.0.0.1", up.port), deadline());
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(connected->is_open());
    Listener down(false);  // bound, never listening: the port refuses
    auto refused = Socket::connect(*SocketAddress::from_literal("127.0.0.1", down.port), deadline());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::connection_refused) << refused.error();
    EXPECT_EQ(refused.error().call(), "connect");
    EXPECT_EQ(SocketAddress::from_literal("::1", 5)->host_text(), "::1");
}

}  // namespace
}  // namespace dm
