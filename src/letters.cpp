#include "letters.hpp"

#include <utility>

#include "cpu.hpp"
#include "simd/target.hpp"

namespace zebulo {

bool Selection::copy(const Standard& zrodlo) {
    if (!zrodlo.utf8()) return copy(*zrodlo.table);
    if (xxx_ > 1) return false;
    utf8_[xxx_++] = true;
    return true;
}

bool Selection::copy(const LetterTable& zrodlo) {
    if (xxx_ > 1) return false;
    (xxx_ == 0 ? porownanie_ : wymiana_) = zrodlo;
    utf8_[xxx_] = false;
    ++xxx_;
    return true;
}

LetterMap::LetterMap() {
    for (std::size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<std::uint8_t>(c);
}

LetterMap::LetterMap(const LetterTable& from, const LetterTable& to) : LetterMap() {
    // Walk the positions backwards so that, where a code stands twice in the
    // source table, the first position is the one left in the map.
    for (std::size_t k = letter_count; k-- > 0;) map_[from[k]] = to[k];
    for (std::size_t c = 0; c < map_.size(); ++c)
        if (map_[c] != c) identity_ = false;
    build_rows();
}

void LetterMap::build_rows() {
    rows_.rows = 0;
    for (int h = 0; h < 16; ++h) {
        bool moved = false;
        for (int l = 0; l < 16; ++l) moved |= map_[h * 16 + l] != h * 16 + l;
        if (!moved) continue;
        int i = rows_.rows++;
        rows_.row_nibble[i] = static_cast<std::uint8_t>(h);
        for (int l = 0; l < 16; ++l)
            rows_.row_delta[i][l] = static_cast<std::uint8_t>(map_[h * 16 + l] ^ (h * 16 + l));
    }
}

void apply_map_scalar(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint8_t b0 = map[buf[i]], b1 = map[buf[i + 1]], b2 = map[buf[i + 2]],
                     b3 = map[buf[i + 3]], b4 = map[buf[i + 4]], b5 = map[buf[i + 5]],
                     b6 = map[buf[i + 6]], b7 = map[buf[i + 7]];
        buf[i] = b0, buf[i + 1] = b1, buf[i + 2] = b2, buf[i + 3] = b3;
        buf[i + 4] = b4, buf[i + 5] = b5, buf[i + 6] = b6, buf[i + 7] = b7;
    }
    for (; i < n; ++i) buf[i] = map[buf[i]];
}

#if defined(__x86_64__)

namespace {

ZEBULO_TARGET_SSSE3
namespace ssse3 {
#include "simd/v16.inl"
using V = V16;
#include "simd/rows.inl"
} // namespace ssse3
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v32.inl"
using V = V32;
#include "simd/rows.inl"
} // namespace avx2
ZEBULO_TARGET_END

namespace avx512 {

// With AVX-512 VBMI one permutation looks up 128 entries of the whole map: two
// of them and a choice by the top bit map 64 bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
apply_map(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
    const __m512i t0 = _mm512_loadu_si512(map.data());
    const __m512i t1 = _mm512_loadu_si512(map.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(map.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(map.data() + 192);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i x = _mm512_loadu_si512(buf + i);
        __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);
        __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(buf + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
    }
    if (i < n) {
        __mmask64 m = (std::uint64_t{1} << (n - i)) - 1; // n - i < 64
        __m512i x = _mm512_maskz_loadu_epi8(m, buf + i);
        __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);
        __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_mask_storeu_epi8(buf + i, m, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
    }
}

} // namespace avx512

} // namespace

#endif

void LetterMap::apply_blocks(std::uint8_t* buf, std::size_t n) const {
    switch (loop_for(Step::letters)) {
    case Path::portable:
        return apply_map_scalar(map_, buf, n);
#if defined(__x86_64__)
    case Path::sse2: // never named: SSE2 has no byte shuffle
        static_assert(!runs(Step::letters, Path::sse2));
        return apply_map_scalar(map_, buf, n);
    case Path::ssse3:
        return ssse3::apply(rows_, buf, n);
    case Path::avx2:
        return avx2::apply(rows_, buf, n);
    case Path::avx512:
        return avx512::apply_map(map_, buf, n);
#else
    case Path::sse2:
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return apply_map_scalar(map_, buf, n);
#endif
    }
}

} // namespace zebulo
