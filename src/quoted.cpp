/*
 * Decodes "=XX" in place through the active kernel table's loop.
 */
#include "quoted.hpp"

#include "kernels.hpp"

namespace zebulo {

Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    return kernels::active().quoted.run(buf, n, at_end);
}

} // namespace zebulo
