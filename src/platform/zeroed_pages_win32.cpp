/*
 * Backs ZeroedPages with pages reserved and committed in one VirtualAlloc call, which arrive
 * zero-filled; destruction releases the whole reservation.
 */
#include "platform/zeroed_pages.h"

#include <new>

#include <windows.h>

namespace dm {

ZeroedPages::ZeroedPages(std::size_t size) : m_size(size) {
    void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    m_data = static_cast<char*>(p);
}

ZeroedPages::~ZeroedPages() { ::VirtualFree(m_data, 0, MEM_RELEASE); }

}  // namespace dm
