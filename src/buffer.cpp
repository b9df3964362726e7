/*
 * Takes memory from posix_memalign and gives it back with free; a size of 0 still asks for one
 * byte.
 */
#include "buffer.hpp"

#include <cstdlib>
#include <new>

namespace zebulo {

void FreeAligned::operator()(std::uint8_t* p) const {
    std::free(p);
}

Buffer allocate_buffer(std::size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size ? size : 1) != 0) throw std::bad_alloc();
    return Buffer(static_cast<std::uint8_t*>(p));
}

} // namespace zebulo
