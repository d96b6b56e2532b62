// Reads a manifest document: each record (the manifest and every entry) an object with its
// field names in any order and other keys skipped, or an array of its fields in order, the two
// forms mixed freely; a repeated or missing field, a wrong type, a `size` that is not a plain
// unsigned 64-bit integer, or anything but white space around the document makes it invalid.
#pragma once

#include <string_view>

#include "manifest/manifest.h"
#include "support/result.h"

namespace dm {

// The failure text says what is wrong, for developers; callers answer a code of their own.
Result<Manifest> read_manifest(std::string_view text);

}  // namespace dm
