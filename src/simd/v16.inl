// The width layer for 16-byte vectors (SSE2; shuffle needs SSSE3). Included
// inside a target region (see target.hpp); needs <immintrin.h>, <cstddef>,
// <cstdint>.

struct V16 {
    using vec = __m128i;
    static constexpr std::size_t width = 16;

    static vec load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(std::uint8_t* p, vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    // The low 8 bytes of v at p.
    static void store8(std::uint8_t* p, vec v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
    // 16 bytes from p (aligned to 16) in every 16-byte lane.
    static vec lanes(const std::uint8_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    // Bytes 0 to 7 from lo, 8 to 15 from hi.
    static vec halves(std::uint64_t lo, std::uint64_t hi) {
        return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    }
    static vec set1(std::uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }

    // One bit per byte, bit i for byte i: its top bit.
    static std::uint64_t bits(vec v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    // 0xFF where the bytes are equal, else 0.
    static vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    // 0xFF where a > b as signed bytes, else 0.
    static vec greater(vec a, vec b) { return _mm_cmpgt_epi8(a, b); }
    static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
    static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    // ~a & b.
    static vec andnot(vec a, vec b) { return _mm_andnot_si128(a, b); }
    // Unsigned bytes.
    static vec min(vec a, vec b) { return _mm_min_epu8(a, b); }
    static vec add(vec a, vec b) { return _mm_add_epi8(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_epi8(a, b); }
    // Unsigned bytes, at most FF.
    static vec add_saturated(vec a, vec b) { return _mm_adds_epu8(a, b); }
    // Signed bytes, at least -128.
    static vec sub_signed_saturated(vec a, vec b) { return _mm_subs_epi8(a, b); }
    // Each byte's high half, 0 to 15.
    static vec high_half(vec v) { return _mm_and_si128(_mm_srli_epi16(v, 4), set1(0x0F)); }
    // Each byte's low half moved up: (byte << 4) & 0xF0.
    static vec low_half_up(vec v) { return _mm_and_si128(_mm_slli_epi16(v, 4), set1(0xF0)); }
    // Byte i becomes t[idx[i] & 15], or 0 where idx[i] has its top bit set
    // (SSSE3).
    static vec shuffle(vec t, vec idx) { return _mm_shuffle_epi8(t, idx); }
    // v's high 8 bytes, in its low 8.
    static vec high8(vec v) { return _mm_unpackhi_epi64(v, v); }
    // Bytes 0 to 7 (low) or 8 to 15 (high) of a and b, in turn: a0 b0 a1 b1 ...
    static vec interleave_low(vec a, vec b) { return _mm_unpacklo_epi8(a, b); }
    static vec interleave_high(vec a, vec b) { return _mm_unpackhi_epi8(a, b); }
    // The same by 2 bytes (a0a1 b0b1 a2a3 b2b3 ...) and by 4.
    static vec interleave16_low(vec a, vec b) { return _mm_unpacklo_epi16(a, b); }
    static vec interleave16_high(vec a, vec b) { return _mm_unpackhi_epi16(a, b); }
    static vec interleave32_low(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
    static vec interleave32_high(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
    // The 16-byte lane K.
    template <int K> static __m128i lane(vec v) {
        static_assert(K == 0);
        return v;
    }

    // On 16-bit words: c in every word; shifts; each word a[2i] * b[2i] +
    // a[2i + 1] * b[2i + 1] of a's unsigned bytes and b's signed ones
    // (saturated, SSSE3); bytes from b where m's byte is all ones, from a where
    // it is 0.
    static vec set16(std::uint16_t c) { return _mm_set1_epi16(static_cast<short>(c)); }
    template <int N> static vec slli16(vec v) { return _mm_slli_epi16(v, N); }
    template <int N> static vec srli16(vec v) { return _mm_srli_epi16(v, N); }
    template <int N> static vec srai16(vec v) { return _mm_srai_epi16(v, N); }
    static vec maddubs(vec a, vec b) { return _mm_maddubs_epi16(a, b); }
    static vec blend(vec a, vec b, vec m) { return or_(and_(m, b), andnot(m, a)); }
};
