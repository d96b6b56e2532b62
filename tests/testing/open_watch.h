// Counts the files opened in one folder (not below it) while it watches, through inotify.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace dm::test {

// Owns one inotify descriptor with a single watch. Each call to opens() drains the kernel's queue
// into a running total, so the count grows across calls and never resets. For a watched directory
// inotify also reports opens of the directory itself.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& folder) {
        // Non-blocking, so read returns at once with an error when the queue is empty, and opens()
        // stops there instead of waiting for an event.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Opens seen so far.
    int opens() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_OPEN) ++m_opens;
                // Events vary in length: the fixed header plus len bytes of name and padding, so
                // the next event starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd = -1;
    int m_opens = 0;
};

}  // namespace dm::test
