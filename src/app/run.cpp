#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "auth/auth_state.h"
#include "config/built_in_config.h"
#include "config/page_files.h"
#include "lib/invoke_handler.h"
#include "platform/stack_thread.h"
#include "shell/shell.h"

namespace dm {
namespace {

// Start-up promises an 8 MiB stack for building the context; it is set here rather than left to
// the system, whose default differs (1 MiB for a Windows thread).
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Builds the built-in context on that thread and waits for it.
AppContext build_context_on_thread() {
    std::optional<Result<AppContext>> result;
    auto ran = run_on_thread_with_stack(context_stack_bytes, [&] {
        try {
            result.emplace(build_context(page_files()));
        } catch (const std::exception& e) {
            result.emplace(fail(e.what()));
        } catch (...) {
            result.emplace(fail("an exception that is not a standard one"));
        }
    });
    if (!ran) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().message().c_str());
        std::exit(EXIT_FAILURE);
    }
    if (!result || !result->ok()) {
        std::fputs("failed to build the built-in application context\n", stderr);
        std::exit(101);
    }
    return std::move(result->value());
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
    std::_Exit(0);
}

}  // namespace dm
