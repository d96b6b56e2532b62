// How many files the process may hold open at once.
#pragma once

#include <cstddef>

namespace dm {

// The process's limit on open descriptors (its soft limit here); SIZE_MAX when there is none.
std::size_t open_files_limit();

}  // namespace dm
