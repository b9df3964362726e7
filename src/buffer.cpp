#include "buffer.hpp"

#include <cstdlib>

namespace zebulo {

void FreeAligned::operator()(std::uint8_t* p) const {
    std::free(p);
}

Buffer allocate_buffer(std::size_t size) noexcept {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size ? size : 1) != 0) return Buffer();
    return Buffer(static_cast<std::uint8_t*>(p));
}

} // namespace zebulo
