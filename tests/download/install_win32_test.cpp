// The install command on Windows: the demo game from the development service on loopback, a
// process killed in the middle and the install resumed, a destination that another process holds
// open, and the disk-full codes.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include <gtest/gtest.h>

#include "devservice/demo_game.h"
#include "download/download_error.h"
#include "fixture.h"
#include "lib/commands.h"
#include "manifest/pending.h"
#include "platform/paths.h"
#include "platform/win32_support.h"
#include "testing/fixture_client.h"
#include "testing/scoped_env.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using test::pattern;

// Started again with DM_TEST_WINDOWS_INSTALL_CHILD set, this program runs one install command
// and ends before any test: the process that the test below kills.
[[maybe_unused]] const bool install_child = [] {
    if (!::_wgetenv(L"DM_TEST_WINDOWS_INSTALL_CHILD")) return false;
    test::FakeHost host;
    auto answer = install(host, false);
    std::_Exit(answer ? 0 : 1);
}();

// This program again, as the installing child, with the environment of the test.
HANDLE start_install_child() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    test::ScopedEnv env;
    env.set("DM_TEST_WINDOWS_INSTALL_CHILD", "1");
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

class WindowsInstall : public test::ContentTest {
protected:
    test::ScopedEnv env;
    test::FakeHost host;

    void SetUp() override {
        env.set("DM_ROOT", *path_to_utf8(install_dir.path())).set("DM_MANIFEST_URL", service.manifest_url());
    }
    std::string run() {
        auto r = install(host, false);
        return r ? r->dump() : r.error();
    }
    // Every file of the served folder, byte for byte, in the game folder.
    void expect_served_game_in_place() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(served.path())) {
            if (!entry.is_regular_file()) continue;
            const auto relative = std::filesystem::relative(entry.path(), served.path());
            EXPECT_EQ(test::read_file_text(game / relative), test::read_file_text(entry.path()))
                << relative.string();
        }
    }
};

TEST_F(WindowsInstall, TheDemoGameComesFromTheServiceVerifiedAndInPlace) {
    dev::write_demo_game(served.path(), test::fixture_client_program());
    EXPECT_EQ(run(), "null");
    expect_served_game_in_place();
    EXPECT_TRUE(std::filesystem::exists(game / "bin" / "tkclient_nourl.exe"));
    content.reset_counts();
    EXPECT_EQ(run(), "null");
    EXPECT_EQ(content.file_requests(), 0) << "everything in place is judged so and left alone";
}

TEST_F(WindowsInstall, AKilledInstallResumesWhereItStopped) {
    std::vector<Entry> files;
    for (int i = 0; i < 12; ++i)
        files.push_back(publish((i % 2 ? "Data/" : "bin/") + std::to_string(i) + ".pak", pattern(400000 + i, i)));
    content.set_chunk_delay(2ms);
    HANDLE child = start_install_child();
    ASSERT_TRUE(child) << win32::last_error().message();
    // Killed once some bytes are on the disk.
    auto on_disk = [&] {
        std::uint64_t bytes = 0;
        for (const auto& f : files) {
            std::error_code ec;
            for (const auto& name : {f.path, f.path + ".part"}) {
                const auto size = std::filesystem::file_size(game / name, ec);
                if (!ec) bytes += size;
            }
        }
        return bytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (on_disk() < 1000000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ::TerminateProcess(child, 9);
    ::WaitForSingleObject(child, 10000);
    DWORD code = 0;
    ::GetExitCodeProcess(child, &code);
    ::CloseHandle(child);
    EXPECT_EQ(code, 9u) << "the install ended before it was killed";
    const auto pending = select_pending(game, files);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->empty()) << "the kill should fall inside the install";
    for (const auto& f : files) {
        std::error_code ec;
        if (std::filesystem::exists(game / f.path, ec))
            EXPECT_EQ(game_file(f.path), test::read_file_text(served / f.path)) << "unverified bytes in place";
    }

    content.set_chunk_delay(0ms);
    content.reset_counts();
    EXPECT_EQ(run(), "null");
    for (const auto& f : files) EXPECT_EQ(game_file(f.path), test::read_file_text(served / f.path)) << f.path;
    EXPECT_LT(content.bytes_sent(), total_size(files)) << "what the killed run fetched is not fetched again";
}

TEST_F(WindowsInstall, ADestinationHeldWithoutShareDeleteFailsAndLosesNoVerifiedFile) {
    std::vector<Entry> files;
    for (int i = 0; i < 6; ++i) files.push_back(publish("bin/" + std::to_string(i) + ".dll", pattern(70000, i)));
    ASSERT_EQ(run(), "null");
    for (auto& f : files) f = publish(f.path, pattern(80000, 100 + static_cast<unsigned>(&f - files.data())));
    // Another program has the old bin/3.dll open, as a running game holds its libraries.
    HANDLE held = ::CreateFileW((game / "bin/3.dll").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string answer = run();
    ::CloseHandle(held);
    EXPECT_EQ(answer, "io");
    EXPECT_EQ(game_file("bin/3.dll"), pattern(70000, 3)) << "the held file stays whole";
    // Whatever was verified is either in place or kept as a complete partial file.
    content.reset_counts();
    EXPECT_EQ(run(), "null");
    for (const auto& f : files) EXPECT_EQ(game_file(f.path), test::read_file_text(served / f.path)) << f.path;
    EXPECT_EQ(content.file_requests(), 0) << "no verified file had to be fetched again";
}

TEST(WindowsDownloadErrors, TheDiskFullCodesAreDiskFull) {
    for (DWORD code : {DWORD{ERROR_HANDLE_DISK_FULL}, DWORD{ERROR_DISK_FULL}}) {
        const auto e = map_io_error(win32::error(code), "Data/big.pak");
        EXPECT_EQ(kind_name(e.kind), "disk_full") << code;
    }
    EXPECT_EQ(kind_name(map_io_error(win32::error(ERROR_ACCESS_DENIED), "x").kind), "io");
}

}  // namespace
}  // namespace dm
