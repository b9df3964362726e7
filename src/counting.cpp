/*
 * Hands each count to the loop of the active code path, asked for anew on every call.
 */
#include "counting.hpp"

#include "kernels.hpp"

namespace zebulo {

void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    kernels::active().tally.run(t, p, n);
}

void check_utf8(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    // A sequence cut by the piece's end waits in s: E2 82, then AC in the next piece, counts as
    // one.
    kernels::active().utf8_check.run(s, p, n);
}

std::uint64_t count_high(const std::uint8_t* p, std::size_t n) {
    return kernels::active().high_count.run(p, n);
}

} // namespace zebulo
