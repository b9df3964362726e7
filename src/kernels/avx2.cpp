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

// Each two bytes from an even position hold at most one lead, whose code
// point is the pair's word. The 16 words are looked up one by one (here
// faster than two gathers of 8), and each result put in both bytes of its
// pair, for the lead to take.
inline __m256i direct_bytes(const FromUtf8& t, __m256i x, __m256i lead, std::uint64_t,
                            __m256i points) {
    alignas(32) std::uint16_t c[16];
    alignas(16) std::uint8_t y[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), points);
    for (int j = 0; j < 16; ++j) y[j] = t.direct(c[j]);
    const __m256i pairs = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(y)));
    return _mm256_blendv_epi8(x, _mm256_or_si256(pairs, _mm256_slli_epi16(pairs, 8)), lead);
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
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    }
    static unsigned mask(vec v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
    static vec zero() { return _mm256_setzero_si256(); }
    template <int N> static vec prev(vec x, vec before) {
        return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 16 - N);
    }
    static vec subs(vec a, vec b) { return _mm256_subs_epu8(a, b); }
    static vec srli4(vec v) { return _mm256_srli_epi16(v, 4); }
    static vec slli1(vec v) { return _mm256_slli_epi16(v, 1); }
    static bool none(vec v) { return _mm256_testz_si256(v, v) != 0; }
    static vec tail_max() {
        std::uint8_t t[32];
        std::memset(t, 0xFF, sizeof t);
        t[29] = 0xEF, t[30] = 0xDF, t[31] = 0xBF;
        return load(t);
    }
};
#include "simd/utf8_check.inl"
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
                            std::uint8_t* out, std::size_t& written) {
    return kernels::from_utf8(t, in, n, out, written);
}

void avx2::utf8_check(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    check_utf8_bytes(s, p, n, LookupSkip<LookupWidth>{});
}

std::uint64_t avx2::high_count(const std::uint8_t* p, std::size_t n) {
    return count_high_vectors(p, n);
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
    .utf8_check = {avx2::utf8_check, Path::avx2},
    .high_count = {avx2::high_count, Path::avx2},
};
static_assert(runs_within_path(avx2_table));

} // namespace zebulo::kernels

#endif
