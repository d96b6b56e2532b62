#include "support/root_certificates.h"

#include <cstddef>

// The bundle is read when this file is compiled; a ca-certificates upgrade takes effect at the
// next rebuild of this object.
#ifdef _WIN32
// PE/COFF: read-only data is .rdata, and the section stack of .previous is ELF's alone.
#define DM_ROOTS_SECTION ".section .rdata,\"dr\"\n"
#define DM_ROOTS_BACK ".text\n"
#else
#define DM_ROOTS_SECTION ".section .rodata\n"
#define DM_ROOTS_BACK ".previous\n"
#endif
asm(DM_ROOTS_SECTION
    ".global dm_root_certificates\n"
    "dm_root_certificates:\n"
    ".incbin \"/etc/ssl/certs/ca-certificates.crt\"\n"
    ".global dm_root_certificates_end\n"
    "dm_root_certificates_end:\n"
    ".byte 0\n"
    DM_ROOTS_BACK);

extern "C" const char dm_root_certificates[];
extern "C" const char dm_root_certificates_end[];

namespace dm {

std::string_view root_certificates() {
    return {dm_root_certificates, static_cast<std::size_t>(dm_root_certificates_end - dm_root_certificates)};
}

}  // namespace dm
