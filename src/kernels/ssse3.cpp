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

// Each two bytes from an even position hold at most one lead, whose code
// point is the pair's word: the 8 words looked up one by one, each result put
// in both bytes of its pair, for the lead to take.
inline __m128i direct_bytes(const FromUtf8& t, __m128i x, __m128i lead, std::uint64_t,
                            __m128i points) {
    alignas(16) std::uint16_t c[8];
    alignas(16) std::uint8_t y[16];
    V16::store(reinterpret_cast<std::uint8_t*>(c), points);
    for (int j = 0; j < 8; ++j) y[j] = t.direct(c[j]);
    const __m128i pairs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    return V16::blend(x, _mm_unpacklo_epi8(pairs, pairs), lead);
}

#include "simd/utf8_page.inl"

#include "simd/utf8.inl"

constexpr bool pack_by_shuffle = true;

#include "simd/high_count.inl"
#include "simd/tally.inl"

// The width of the look-ups in the UTF-8 structure: the vector operations
// of V and those the look-ups need besides.
struct LookupWidth : V {
    static vec table(const std::uint8_t (&t)[16]) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    }
    static unsigned mask(vec v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
    static vec zero() { return _mm_setzero_si128(); }
    template <int N> static vec prev(vec x, vec before) {
        return _mm_alignr_epi8(x, before, 16 - N);
    }
    static vec subs(vec a, vec b) { return _mm_subs_epu8(a, b); }
    static vec srli4(vec v) { return _mm_srli_epi16(v, 4); }
    static vec slli1(vec v) { return _mm_slli_epi16(v, 1); }
    static bool none(vec v) { return mask(_mm_cmpeq_epi8(v, zero())) == 0xFFFF; }
    static vec tail_max() {
        std::uint8_t t[16];
        std::memset(t, 0xFF, sizeof t);
        t[13] = 0xEF, t[14] = 0xDF, t[15] = 0xBF;
        return load(t);
    }
};
#include "simd/utf8_check.inl"
void utf8_check(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    check_utf8_bytes(s, p, n, LookupSkip<LookupWidth>{});
}
} // namespace

ZEBULO_TARGET_END

constexpr Table ssse3_table = {
    .path = Path::ssse3,
    .letters = {apply, Path::ssse3},
    .quoted = {decode, Path::ssse3},
    .line_ends = {sse2::line_ends, Path::sse2},
    .line_ends_crlf = {sse2::line_ends, Path::sse2},
    .to_utf8 = {to_utf8_by_rows, Path::ssse3},
    .from_utf8 = {from_utf8, Path::ssse3},
    .tally = {tally_vectors, Path::ssse3},
    .utf8_check = {utf8_check, Path::ssse3},
    .high_count = {count_high_vectors, Path::ssse3},
};
static_assert(runs_within_path(ssse3_table));

} // namespace zebulo::kernels

#endif
