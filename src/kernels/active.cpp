// The block loops of the steps, through the table of the active path: what
// the transformations call, declared beside them.
#include "counting.hpp"
#include "kernels.hpp"

namespace zebulo {

// Both arguments must describe the same mapping: a path's loop may read just one of them, as the
// AVX-512 loop does with map.
void map_blocks(const std::array<std::uint8_t, 256>& map, const LetterMap::Rows& rows,
                std::uint8_t* buf, std::size_t n) {
    kernels::active().letters.run(map, rows, buf, n);
}

Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    return kernels::active().quoted.run(buf, n, at_end);
}

// after_cr carries a CR at the end of one block into the next call, so blocks must come in input
// order; in the LF and CR forms, an LF opening the next block is then dropped.
std::uint8_t* line_end_blocks(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                              const std::uint8_t* end, std::uint8_t* o) {
    const kernels::Table& k = kernels::active();
    const auto& loop = mode == LineEnd::crlf ? k.line_ends_crlf : k.line_ends;
    return loop.run(mode, in_place, after_cr, p, end, o);
}

std::size_t to_utf8_blocks(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
    return kernels::active().to_utf8.run(t, in, n, out);
}

// Returns the input bytes taken, with the output length in written: a two-byte letter adds 2 to
// one and 1 to the other. to_utf8_blocks returns its output length instead.
std::size_t from_utf8_blocks(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out, std::size_t& written) {
    return kernels::active().from_utf8.run(t, in, n, out, written);
}

void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    kernels::active().tally.run(t, p, n);
}

void check_utf8(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    // On the AVX-512 path this is the AVX2 loop, as it is for count_high.
    kernels::active().utf8_check.run(s, p, n);
}

std::uint64_t count_high(const std::uint8_t* p, std::size_t n) {
    return kernels::active().high_count.run(p, n);
}

} // namespace zebulo
