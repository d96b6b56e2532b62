#include "platform/open_files.h"

#include <cstdint>

namespace dm {

// Windows has no small per-process limit on handles of the kind that files take.
std::size_t open_files_limit() { return SIZE_MAX; }

}  // namespace dm
