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

ZEBULO_TARGET_END

constexpr Table ssse3_table = {
    .path = Path::ssse3,
    .letters = {apply, Path::ssse3},
    .quoted = {decode, Path::ssse3},
    .line_ends = {sse2::line_ends, Path::sse2},
    .line_ends_crlf = {sse2::line_ends, Path::sse2},
    .to_utf8 = {to_utf8_by_rows, Path::ssse3},
    .from_utf8 = {from_utf8<>, Path::ssse3},
    .tally = {tally_vectors, Path::ssse3},
};
static_assert(runs_within_path(ssse3_table));

} // namespace zebulo::kernels

#endif
