/*
 * Backs ZeroedPages with an anonymous private mapping, which the kernel hands over filled with
 * zeros, and unmaps it on destruction.
 */
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

#include <new>

namespace dm {

ZeroedPages::ZeroedPages(std::size_t size) : m_size(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<char*>(p);
}

ZeroedPages::~ZeroedPages() { ::munmap(m_data, m_size); }

}  // namespace dm
