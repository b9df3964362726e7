// The loops written in AVX2 (with POPCNT; their 16-byte parts use SSSE3, which
// every AVX2 processor has), and the table of the AVX2 path.
#include "kernels/parts.hpp"

#if defined(__x86_64__)

#include "simd/target.hpp"

namespace zebulo::kernels {

ZEBULO_TARGET_AVX2

namespace {
#include "simd/v16.inl"
#include "simd/v32.inl"
using V = V32;
#include "simd/pack.inl"
#include "simd/runs.inl"

#include "simd/hex.inl"
#include "simd/line_ends.inl"
#include "simd/rows.inl"
#include "simd/utf8.inl"

constexpr bool pack_by_shuffle = true;

#include "simd/tally.inl"
} // namespace

std::uint8_t* avx2::line_ends(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                              const std::uint8_t* end, std::uint8_t* o) {
    return convert(mode, in_place, after_cr, p, end, o);
}

std::size_t avx2::to_utf8(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out) {
    return to_utf8_by_rows(t, in, n, out);
}

std::size_t avx2::from_utf8(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                            std::uint8_t* out) {
    return kernels::from_utf8(t, in, n, out);
}

ZEBULO_TARGET_END

constexpr Table avx2_table = {
    .path = Path::avx2,
    .letters = {apply, Path::avx2},
    .quoted = {decode, Path::avx2},
    .line_ends = {avx2::line_ends, Path::avx2},
    .line_ends_crlf = {avx2::line_ends, Path::avx2},
    .to_utf8 = {avx2::to_utf8, Path::avx2},
    .from_utf8 = {avx2::from_utf8, Path::avx2},
    .tally = {tally_vectors, Path::avx2},
};
static_assert(runs_within_path(avx2_table));

} // namespace zebulo::kernels

#endif
