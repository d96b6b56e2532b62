// Whether a 206 answer's Content-Range continues a partial file exactly where it stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dm {

// "bytes FIRST-LAST/COMPLETE" (COMPLETE may be "*") that continues a file of `size` bytes exactly
// from `offset`: FIRST is `offset`, LAST the file's last byte and COMPLETE, when given, `size`.
// No header, another unit or any other form does not.
bool continues_exactly(const std::optional<std::string>& content_range, std::uint64_t offset, std::uint64_t size);

}  // namespace dm
