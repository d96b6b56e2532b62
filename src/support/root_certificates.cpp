#include "support/root_certificates.h"

#include <cstddef>

// The bundle is read when this file is compiled; a ca-certificates upgrade takes effect at the
// next rebuild of this object.
asm(".section .rodata\n"
    ".global dm_root_certificates\n"
    "dm_root_certificates:\n"
    ".incbin \"/etc/ssl/certs/ca-certificates.crt\"\n"
    ".global dm_root_certificates_end\n"
    "dm_root_certificates_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char dm_root_certificates[];
extern "C" const char dm_root_certificates_end[];

namespace dm {

std::string_view root_certificates() {
    return {dm_root_certificates, static_cast<std::size_t>(dm_root_certificates_end - dm_root_certificates)};
}

}  // namespace dm
