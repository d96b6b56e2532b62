// Memory taken straight from the operating system, zero until written: a page costs nothing
// until it is first touched, unlike a block from the heap, which is cleared by writing all of it.
#pragma once

#include <cstddef>
#include <span>

namespace dm {

class ZeroedPages {
public:
    // Throws std::bad_alloc when the system has no room.
    explicit ZeroedPages(std::size_t size);
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    std::span<char> bytes() const { return {m_data, m_size}; }

private:
    char* m_data;
    std::size_t m_size;
};

}  // namespace dm
