/*
 * Reads the process's soft limit on open descriptors with getrlimit, and gives SIZE_MAX when it is
 * unlimited.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

#include <cstdint>

namespace dm {

std::size_t open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual default
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace dm
