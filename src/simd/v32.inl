// The width layer for 32-byte vectors (AVX2): the operations of V16, each on
// 32 bytes, where shuffle and lanes work on each 16-byte lane by itself.
// Included inside an AVX2 target region (see target.hpp); needs <immintrin.h>,
// <cstddef>, <cstdint>.

struct V32 {
    using vec = __m256i;
    static constexpr std::size_t width = 32;

    static vec load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::uint8_t* p, vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static vec lanes(const std::uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static vec set1(std::uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }

    static std::uint64_t bits(vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    static vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    static vec greater(vec a, vec b) { return _mm256_cmpgt_epi8(a, b); }
    static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
    static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
    static vec andnot(vec a, vec b) { return _mm256_andnot_si256(a, b); }
    static vec min(vec a, vec b) { return _mm256_min_epu8(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_epi8(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_epi8(a, b); }
    static vec add_saturated(vec a, vec b) { return _mm256_adds_epu8(a, b); }
    static vec sub_signed_saturated(vec a, vec b) { return _mm256_subs_epi8(a, b); }
    static vec high_half(vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), set1(0x0F)); }
    static vec low_half_up(vec v) { return _mm256_and_si256(_mm256_slli_epi16(v, 4), set1(0xF0)); }
    static vec shuffle(vec t, vec idx) { return _mm256_shuffle_epi8(t, idx); }
    static vec interleave_low(vec a, vec b) { return _mm256_unpacklo_epi8(a, b); }
    static vec interleave_high(vec a, vec b) { return _mm256_unpackhi_epi8(a, b); }
    static vec interleave16_low(vec a, vec b) { return _mm256_unpacklo_epi16(a, b); }
    static vec interleave16_high(vec a, vec b) { return _mm256_unpackhi_epi16(a, b); }
    static vec interleave32_low(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
    static vec interleave32_high(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
    template <int K> static __m128i lane(vec v) {
        static_assert(K == 0 || K == 1);
        if constexpr (K == 0)
            return _mm256_castsi256_si128(v);
        else
            return _mm256_extracti128_si256(v, 1);
    }
    static vec set16(std::uint16_t c) { return _mm256_set1_epi16(static_cast<short>(c)); }
    template <int N> static vec slli16(vec v) { return _mm256_slli_epi16(v, N); }
    template <int N> static vec srli16(vec v) { return _mm256_srli_epi16(v, N); }
    template <int N> static vec srai16(vec v) { return _mm256_srai_epi16(v, N); }
    static vec maddubs(vec a, vec b) { return _mm256_maddubs_epi16(a, b); }
    static vec blend(vec a, vec b, vec m) { return _mm256_blendv_epi8(a, b, m); }
};
