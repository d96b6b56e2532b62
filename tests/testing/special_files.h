// What another program can leave where the launcher expects one of its own files: a FIFO, a
// terminal or another device, a folder; and a deadline for a call that such a file could hold
// for ever. A hung call is released (the FIFO's writer comes and goes, the terminal hangs up) so
// that the test fails instead of hanging.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace dm::test {

enum class Special { fifo, terminal, zero_device, made_device, folder };

inline const char* special_name(Special kind) {
    switch (kind) {
    case Special::fifo: return "fifo";
    case Special::terminal: return "terminal";
    case Special::zero_device: return "zero_device";
    case Special::made_device: return "made_device";
    case Special::folder: return "folder";
    }
    return "?";
}

inline void PrintTo(Special kind, std::ostream* out) { *out << special_name(kind); }

class SpecialFile {
public:
    SpecialFile(const SpecialFile&) = delete;
    SpecialFile& operator=(const SpecialFile&) = delete;
    ~SpecialFile() { release(); }

    // Plants `kind` at `path`; false when this system does not let the test make it.
    static std::unique_ptr<SpecialFile> plant(Special kind, const std::filesystem::path& path) {
        std::unique_ptr<SpecialFile> s(new SpecialFile(kind, path));
        return s->make() ? std::move(s) : nullptr;
    }
    bool make() {
        std::filesystem::create_directories(m_path.parent_path());
        switch (m_kind) {
        case Special::fifo: return ::mkfifo(m_path.c_str(), 0600) == 0;
        case Special::folder: return ::mkdir(m_path.c_str(), 0700) == 0;
        case Special::zero_device: return ::symlink("/dev/zero", m_path.c_str()) == 0;
        case Special::made_device: return ::mknod(m_path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
        case Special::terminal: {
            // A terminal nobody types into: a read of it waits for ever.
            if (m_master < 0) m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return false;
            const char* name = ::ptsname(m_master);
            return name && ::symlink(name, m_path.c_str()) == 0;
        }
        }
        return false;
    }
    // Puts the thing back where a command removed it.
    bool replant() {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        return make();
    }

    // Lets a reader that waits on it go.
    void release() {
        if (m_kind == Special::fifo) {
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        if (m_kind == Special::terminal && m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    SpecialFile(Special kind, std::filesystem::path path) : m_kind(kind), m_path(std::move(path)) {}
    Special m_kind;
    std::filesystem::path m_path;
    int m_master = -1;
};

// `call()` run on a thread of its own; its answer when it comes within `limit`. Otherwise the
// special file is released, so the call ends, and nothing is answered.
template <typename Call>
auto within(std::chrono::milliseconds limit, SpecialFile& special, Call call) -> std::optional<decltype(call())> {
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    const bool in_time = answer.wait_for(limit) == std::future_status::ready;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) special.release();
    runner.join();
    if (!in_time) return std::nullopt;
    return answer.get();
}

}  // namespace dm::test
