/*
 * Maps the two priority steps onto Windows thread priority levels for the calling thread and
 * ignores any failure.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace dm {

void lower_this_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void lowest_this_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE); }

}  // namespace dm
