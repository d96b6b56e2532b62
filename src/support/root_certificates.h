// The launcher's own trusted roots: Debian's Mozilla-derived ca-certificates bundle as it stood
// on the build machine, embedded into the binary. The launcher's HTTPS requests trust these and
// nothing else, never the host's certificate store.
#pragma once

#include <string_view>

namespace dm {

// PEM text of every root certificate, concatenated.
std::string_view root_certificates();

}  // namespace dm
