// Preloaded into an install by the limits benchmark: a disk slow to flush. Every flush of a file
// system first waits DM_BENCH_FLUSH_MS milliseconds, then flushes.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int syncfs(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "syncfs"));
    static const long delay_ms = std::getenv("DM_BENCH_FLUSH_MS") ? std::atol(std::getenv("DM_BENCH_FLUSH_MS")) : 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return real(fd);
}
