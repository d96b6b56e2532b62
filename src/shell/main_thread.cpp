#include "shell/main_thread.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "ipc/guard.h"

namespace dm {
namespace {

// A task on its way to the window thread through GLib's main context.
struct HandedTask {
    static gpointer hand_over(std::function<void()> fn) {
        auto* task = new std::function<void()>(std::move(fn));
        return task;
    }
    static std::function<void()>& take(gpointer p) {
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
