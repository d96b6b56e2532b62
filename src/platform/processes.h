// The operating system's list of running processes, each with the file name of its executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dm {

struct ProcessEntry {
    std::int64_t pid = 0;
    std::string name;  // the executable's file name as the system reports it, without folder
};

// A fresh list at every call; empty when the system's list cannot be read. Processes whose
// executable cannot be named (kernel threads, say) are left out.
std::vector<ProcessEntry> list_processes();

}  // namespace dm
