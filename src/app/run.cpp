#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/built_in_config.h"
#include "config/page_files.h"
#include "lib/auth_state.h"
#include "lib/invoke_handler.h"
#include "shell/shell.h"

namespace dm {
namespace {

constexpr size_t context_stack_bytes = 8 * 1024 * 1024;

// Builds the built-in context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_thread() {
    struct Job {
        std::optional<Result<AppContext>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_bytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->result.emplace(build_context(page_files()));
            } catch (const std::exception& e) {
                j->result.emplace(fail(e.what()));
            } catch (...) {
                j->result.emplace(fail("an exception that is not a standard one"));
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(EXIT_FAILURE);
    }
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        std::fputs("failed to build the built-in application context\n", stderr);
        std::exit(101);
    }
    return std::move(job.result->value());
}

}  // namespace

void run() {
    ShellBuilder builder;
    builder.plugin(opener_facility()).plugin(updater_facility()).plugin(process_facility()).plugin(dialog_facility());
    builder.manage<AuthState>();
    builder.invoke_handler(&invoke_handler);
    AppContext context = build_context_on_thread();

    auto shell = [&]() -> Result<std::unique_ptr<Shell>> {
        try {
            return builder.build(std::move(context));
        } catch (const std::exception& e) {
            return fail(e.what());
        } catch (...) {
            return fail("an exception that is not a standard one");
        }
    }();
    if (!shell) {
        std::fprintf(stderr, "error while running the application: %s\n", shell.error().c_str());
        std::exit(EXIT_FAILURE);
    }
    // The shell closes its window and lets go of the view before it returns; it stays the host of
    // the tasks still running (a download, say), which end with the process: nothing waits for
    // them, and no exit handler may run under them.
    shell.value()->run();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace dm
