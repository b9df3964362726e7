// The loops written in SSSE3 (with POPCNT), and the table of the SSSE3 path.
// SSSE3 adds nothing to the line-end loop: that is the SSE2 one.
#include "kernels/parts.hpp"

#if defined(__x86_64__)

#include "simd/target.hpp"

namespace zebulo::kernels {

ZEBULO_TARGET_SSSE3

namespace {
#include "simd/v16.inl"
using V = V16;
#include "simd/pack.inl"

#include "simd/hex.inl"
#include "simd/rows.inl"
#include "simd/utf8.inl"

constexpr bool pack_by_shuffle = true;

#include "simd/tally.inl"
} // namespace

namespace ssse3 {

void letters(const ByteMap&, const LetterMap::Rows& rows, std::uint8_t* buf, std::size_t n) {
    apply(rows, buf, n);
}

Decoded quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    return decode(buf, n, at_end);
}

std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    return to_utf8_by_rows(t, in, n, out);
}

std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    return kernels::from_utf8(t, in, n, out);
}

void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    tally_vectors(t, p, n);
}

} // namespace ssse3

ZEBULO_TARGET_END

constexpr Table ssse3_table = {
    .path = Path::ssse3,
    .letters = {ssse3::letters, Path::ssse3},
    .quoted = {ssse3::quoted, Path::ssse3},
    .line_ends = {sse2::line_ends, Path::sse2},
    .line_ends_crlf = {sse2::line_ends, Path::sse2},
    .to_utf8 = {ssse3::to_utf8, Path::ssse3},
    .from_utf8 = {ssse3::from_utf8, Path::ssse3},
    .tally = {ssse3::tally, Path::ssse3},
};
static_assert(runs_within_path(ssse3_table));

} // namespace zebulo::kernels

#endif
