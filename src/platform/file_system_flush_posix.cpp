#include "platform/file_system_flush.h"

#include <unistd.h>

namespace dm {

Status<FileError> flush_file_system(const File& any_file) {
    if (::syncfs(any_file.native()) != 0) return Err{last_file_error()};
    return Ok{};
}

}  // namespace dm
