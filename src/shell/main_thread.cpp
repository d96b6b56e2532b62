#include "shell/main_thread.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "ipc/guard.h"

#if defined(__SANITIZE_THREAD__)
#define DM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DM_THREAD_SANITIZER 1
#endif
#endif
#ifdef DM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace dm {
namespace {

// A task on its way to the window thread through GLib's main context. The context's own lock
// orders the hand-off, but GLib is not built with the thread sanitizer, which cannot see that
// lock: in a sanitizer build the hand-off tells it so itself, releasing where the task is handed
// over and acquiring where the window thread takes it.
struct HandedTask {
    static gpointer hand_over(std::function<void()> fn) {
        auto* task = new std::function<void()>(std::move(fn));
#ifdef DM_THREAD_SANITIZER
        __tsan_release(task);
#endif
        return task;
    }
    static std::function<void()>& take(gpointer p) {
#ifdef DM_THREAD_SANITIZER
        __tsan_acquire(p);
#endif
        return *static_cast<std::function<void()>*>(p);
    }
    static gboolean run(gpointer p) {
        guarded("a task on the window thread", take(p));
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer p) { delete &take(p); }
};

}  // namespace

void run_on_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, HandedTask::run, HandedTask::hand_over(std::move(fn)),
                               HandedTask::drop);
}

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
                       HandedTask::run, HandedTask::hand_over(std::move(fn)), HandedTask::drop);
}

}  // namespace dm
