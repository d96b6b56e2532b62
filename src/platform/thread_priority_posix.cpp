#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace dm {

void lower_this_thread_priority() {
#ifdef __linux__
    // On Linux the nice value belongs to the thread named by its id.
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), now + 5);
#endif
}

void lowest_this_thread_priority() {
#ifdef __linux__
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#endif
}

}  // namespace dm
