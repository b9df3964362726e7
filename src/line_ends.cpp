/*
 * Rewrites line ends block by block, copying the bytes unchanged in keep mode and otherwise
 * handing them to line_end_blocks().
 */
#include "line_ends.hpp"

#include <cstring>

namespace zebulo {

std::size_t LineEnds::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    if (mode_ == LineEnd::keep) {
        if (out != in) std::memmove(out, in, n);
        // An empty block leaves the carried state alone.
        if (n) after_cr_ = in[n - 1] == '\r';
        return n;
    }
    const std::uint8_t* end = in + n;
    const bool in_place = out == in;
    std::uint8_t* o = line_end_blocks(mode_, in_place, after_cr_, in, end, out);
    return static_cast<std::size_t>(o - out);
}

} // namespace zebulo
