// A thread with a stack of a given size, for work that needs more than the system's default
// (which differs between systems: 8 MiB here, 1 MiB on Windows).
//
//   auto ran = run_on_thread_with_stack(8 << 20, [&] { context = build(); });
//   if (!ran) report(ran.error().message());  // the thread could not be created
#pragma once

#include <cstddef>
#include <functional>

#include "platform/os_error.h"
#include "support/result.h"

namespace dm {

// Runs `body` on a new thread whose stack reserves `stack_bytes`, and waits for it to end. Fails,
// without running `body`, when the thread cannot be created. `body` must not throw.
Status<OsError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace dm
