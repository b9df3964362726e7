#include "quoted.hpp"

#include <array>
#include <cstring>

#include "cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zebulo {

namespace {

// The value of each byte as a hexadecimal digit, -1 for the others.
constexpr std::array<std::int8_t, 256> digit_values = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(v);
    }
    return t;
}();

// The "=" at buf[in], with at least three bytes from it on: the rules of
// quoted.hpp. Advances in and out. Written without branches, since which case
// comes is hard to foretell.
inline void sequence(std::uint8_t* buf, std::size_t& in, std::size_t& out) {
    std::uint8_t z1 = buf[in + 1], z2 = buf[in + 2];
    int hi = digit_values[z1], lo = digit_values[z2];
    bool digits = (hi | lo) >= 0;
    bool soft_lf = z1 == '\n';
    bool soft_crlf = (z1 == '\r') & (z2 == '\n');
    bool soft = soft_lf | soft_crlf;
    buf[out] = digits ? static_cast<std::uint8_t>(hi << 4 | lo) : '=';
    out += !soft;
    in += soft_lf ? 2 : (digits | soft_crlf) ? 3 : 1;
}

// From buf[in] on, looking for each "=" with memchr.
Decoded decode_portable(std::uint8_t* buf, std::size_t in, std::size_t out, std::size_t n,
                        bool at_end) {
    while (in < n) {
        auto* eq = static_cast<std::uint8_t*>(std::memchr(buf + in, '=', n - in));
        std::size_t run = (eq ? static_cast<std::size_t>(eq - buf) : n) - in;
        if (out != in) std::memmove(buf + out, buf + in, run);
        out += run;
        in += run;
        if (!eq) break;

        // buf[in] is "=". Decoded bytes never overtake the input, so out <= in.
        std::size_t left = n - in;
        if (left >= 3) {
            sequence(buf, in, out);
        } else if (left == 2 && buf[in + 1] == '\n') {
            in += 2;
        } else if (!at_end) {
            return {out, in}; // undecided: "=" or "=" and one byte, given back
        } else {
            buf[out++] = '=';
            in += 1;
        }
    }
    return {out, in};
}

#if defined(__x86_64__)

// A vector without "=" is stored whole. In one with an "=", the bytes before it
// are stored, as a whole vector too (the rest is written again later) unless the
// output lags the input by less than a vector, where such a store would
// overwrite input not yet read.
Decoded decode_sse2(std::uint8_t* buf, std::size_t n, bool at_end) {
    const __m128i eq = _mm_set1_epi8('=');
    std::size_t in = 0, out = 0;
    while (n - in >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + in));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)));
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + out), v);
            in += 16;
            out += 16;
            continue;
        }
        unsigned j = static_cast<unsigned>(__builtin_ctz(m));
        if (in - out >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + out), v);
        } else {
            std::memmove(buf + out, buf + in, j);
        }
        in += j;
        out += j;
        if (n - in < 3) break;
        sequence(buf, in, out);
    }
    return decode_portable(buf, in, out, n, at_end);
}

// Without AVX-512 the same is done 16 or 32 bytes at a time, the kept bytes
// packed 8 at a time by a shuffle from this table: for each set of kept bytes
// (bit i for byte i) the positions to move to the front, 0x80 (nothing) after.
constexpr std::array<std::array<std::uint8_t, 8>, 256> pack_table = [] {
    std::array<std::array<std::uint8_t, 8>, 256> t{};
    for (std::size_t k = 0; k < 256; ++k) {
        std::size_t o = 0;
        for (std::uint8_t i = 0; i < 8; ++i)
            if (k >> i & 1) t[k][o++] = i;
        for (; o < 8; ++o) t[k][o] = 0x80;
    }
    return t;
}();

// The hexadecimal value of each byte of x; `ok` tells the digits.
__attribute__((target("ssse3"))) inline __m128i digits16(__m128i x, __m128i& ok) {
    __m128i num = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    __m128i is_num = _mm_cmpeq_epi8(_mm_min_epu8(num, _mm_set1_epi8(9)), num);
    __m128i let = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i is_let = _mm_cmpeq_epi8(_mm_min_epu8(let, _mm_set1_epi8(5)), let);
    ok = _mm_or_si128(is_num, is_let);
    return _mm_or_si128(_mm_and_si128(is_num, num),
                        _mm_andnot_si128(is_num, _mm_add_epi8(let, _mm_set1_epi8(10))));
}

// 16 bytes from p: the decoded bytes and the masks of "=", of hex sequences
// and of soft line breaks, one bit per byte.
struct Chunk16 {
    __m128i bytes;
    unsigned hex, soft1, soft2;
};

__attribute__((target("ssse3"))) inline Chunk16 chunk16(const std::uint8_t* p) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    __m128i ok1, ok2;
    __m128i d1 = digits16(v1, ok1), d2 = digits16(v2, ok2);
    __m128i at = _mm_cmpeq_epi8(v0, _mm_set1_epi8('='));
    __m128i hex = _mm_and_si128(at, _mm_and_si128(ok1, ok2));
    __m128i value = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(d1, 4), _mm_set1_epi8(static_cast<char>(0xF0))), d2);
    __m128i lf = _mm_set1_epi8('\n');
    auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    unsigned atm = bits(at);
    Chunk16 c;
    c.bytes = _mm_or_si128(_mm_and_si128(hex, value), _mm_andnot_si128(hex, v0));
    c.hex = bits(hex);
    c.soft1 = atm & bits(_mm_cmpeq_epi8(v1, lf));
    c.soft2 = atm & bits(_mm_cmpeq_epi8(v1, _mm_set1_epi8('\r'))) & bits(_mm_cmpeq_epi8(v2, lf));
    return c;
}

// Stores the bytes of `bytes` whose bit is set in `keep` one after another at o.
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t* pack16(__m128i bytes, unsigned keep,
                                                                    std::uint8_t* o) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, pack_table[keep & 255].data(), 8);
    std::memcpy(&hi, pack_table[keep >> 8 & 255].data(), 8);
    __m128i idx = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    idx = _mm_add_epi8(idx, _mm_set_epi64x(0x0808080808080808, 0)); // the high half: bytes 8..15
    __m128i packed = _mm_shuffle_epi8(bytes, idx);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    o += _mm_popcnt_u32(keep & 255);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(packed, packed));
    return o + _mm_popcnt_u32(keep >> 8 & 255);
}

// The bytes that the sequences of a chunk use up, as bits; those past the
// chunk's `width` bytes belong to the next one.
inline std::uint64_t dropped(std::uint64_t hex, std::uint64_t soft1, std::uint64_t soft2) {
    return hex << 1 | hex << 2 | soft1 | soft1 << 1 | soft2 | soft2 << 1 | soft2 << 2;
}

// Stores of 8 bytes at o never reach input not yet read, since output never
// runs ahead of input.
__attribute__((target("ssse3,popcnt"))) Decoded decode_ssse3(std::uint8_t* buf, std::size_t n,
                                                             bool at_end) {
    std::size_t in = 0;
    std::uint8_t* o = buf;
    std::uint64_t carry = 0;
    while (n - in >= 18) {
        Chunk16 c = chunk16(buf + in);
        std::uint64_t drop = carry | dropped(c.hex, c.soft1, c.soft2);
        carry = drop >> 16;
        o = pack16(c.bytes, static_cast<unsigned>(~drop & 0xFFFF), o);
        in += 16;
    }
    in += static_cast<std::size_t>(_mm_popcnt_u64(carry)); // 0, 1 or 2 bytes, from the start
    return decode_portable(buf, in, static_cast<std::size_t>(o - buf), n, at_end);
}

// The same as digits16 and chunk16 over 32 bytes.
__attribute__((target("avx2"))) inline __m256i digits32(__m256i x, __m256i& ok) {
    __m256i num = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
    __m256i is_num = _mm256_cmpeq_epi8(_mm256_min_epu8(num, _mm256_set1_epi8(9)), num);
    __m256i let =
        _mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    __m256i is_let = _mm256_cmpeq_epi8(_mm256_min_epu8(let, _mm256_set1_epi8(5)), let);
    ok = _mm256_or_si256(is_num, is_let);
    return _mm256_or_si256(_mm256_and_si256(is_num, num),
                           _mm256_andnot_si256(is_num, _mm256_add_epi8(let, _mm256_set1_epi8(10))));
}

__attribute__((target("avx2"))) inline std::uint64_t bits(__m256i m) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))};
}

__attribute__((target("avx2,popcnt"))) Decoded decode_avx2(std::uint8_t* buf, std::size_t n,
                                                           bool at_end) {
    std::size_t in = 0;
    std::uint8_t* o = buf;
    std::uint64_t carry = 0;
    const __m256i eq = _mm256_set1_epi8('='), cr = _mm256_set1_epi8('\r'),
                  lf = _mm256_set1_epi8('\n');
    while (n - in >= 34) {
        const std::uint8_t* p = buf + in;
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        __m256i ok1, ok2;
        __m256i d1 = digits32(v1, ok1), d2 = digits32(v2, ok2);
        __m256i at = _mm256_cmpeq_epi8(v0, eq);
        __m256i hexv = _mm256_and_si256(at, _mm256_and_si256(ok1, ok2));
        __m256i value = _mm256_or_si256(
            _mm256_and_si256(_mm256_slli_epi16(d1, 4), _mm256_set1_epi8(static_cast<char>(0xF0))),
            d2);
        __m256i bytes =
            _mm256_or_si256(_mm256_and_si256(hexv, value), _mm256_andnot_si256(hexv, v0));
        std::uint64_t atm = bits(at);
        std::uint64_t hex = bits(hexv);
        std::uint64_t soft1 = atm & bits(_mm256_cmpeq_epi8(v1, lf));
        std::uint64_t soft2 =
            atm & bits(_mm256_cmpeq_epi8(v1, cr)) & bits(_mm256_cmpeq_epi8(v2, lf));
        std::uint64_t drop = carry | dropped(hex, soft1, soft2);
        carry = drop >> 32;
        o = pack16(_mm256_castsi256_si128(bytes), static_cast<unsigned>(~drop & 0xFFFF), o);
        o = pack16(_mm256_extracti128_si256(bytes, 1), static_cast<unsigned>(~drop >> 16 & 0xFFFF),
                   o);
        in += 32;
    }
    in += static_cast<std::size_t>(_mm_popcnt_u64(carry));
    return decode_portable(buf, in, static_cast<std::size_t>(o - buf), n, at_end);
}

// 64 bytes at a time, all in vector registers: for every "=" of the block, the
// two bytes after it tell a byte value, a soft line break or a plain "=". Each
// "=" is decided by itself, since the bytes that a sequence uses up (digits, CR,
// LF) are never "=". The bytes to drop are gathered in a mask (those after the
// block's end in `carry`), the kept ones are packed together and stored whole:
// output never runs ahead of input, so the store never reaches unread input.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) Decoded
decode_avx512(std::uint8_t* buf, std::size_t n, bool at_end) {
    // Digit values for the bytes 0 to 127, 0x80 for the others; a byte with its
    // top bit set is never a digit, which the same bit tells after the look-up.
    alignas(64) std::uint8_t table[128];
    for (int c = 0; c < 128; ++c)
        table[c] = digit_values[static_cast<std::size_t>(c)] < 0
                       ? 0x80
                       : static_cast<std::uint8_t>(digit_values[static_cast<std::size_t>(c)]);
    const __m512i t0 = _mm512_load_si512(table), t1 = _mm512_load_si512(table + 64);
    const __m512i eq = _mm512_set1_epi8('='), cr = _mm512_set1_epi8('\r'),
                  lf = _mm512_set1_epi8('\n');
    std::size_t in = 0, out = 0;
    std::uint64_t carry = 0;
    while (n - in >= 66) {
        __m512i v0 = _mm512_loadu_si512(buf + in);
        __m512i v1 = _mm512_loadu_si512(buf + in + 1);
        __m512i v2 = _mm512_loadu_si512(buf + in + 2);
        std::uint64_t at = _mm512_cmpeq_epi8_mask(v0, eq);
        __m512i d1 = _mm512_permutex2var_epi8(t0, v1, t1);
        __m512i d2 = _mm512_permutex2var_epi8(t0, v2, t1);
        std::uint64_t bad = _mm512_movepi8_mask(_mm512_or_si512(d1, v1)) |
                            _mm512_movepi8_mask(_mm512_or_si512(d2, v2));
        std::uint64_t lf1 = _mm512_cmpeq_epi8_mask(v1, lf);
        std::uint64_t hex = at & ~bad;
        std::uint64_t soft1 = at & lf1;
        std::uint64_t soft2 = at & _mm512_cmpeq_epi8_mask(v1, cr) & _mm512_cmpeq_epi8_mask(v2, lf);
        std::uint64_t drop =
            carry | hex << 1 | hex << 2 | soft1 | soft1 << 1 | soft2 | soft2 << 1 | soft2 << 2;
        carry = hex >> 63 | hex >> 62 | soft1 >> 63 | soft2 >> 63 | soft2 >> 62;
        __m512i value = _mm512_or_si512(
            _mm512_and_si512(_mm512_slli_epi16(d1, 4), _mm512_set1_epi8(static_cast<char>(0xF0))),
            d2);
        __m512i bytes = _mm512_mask_blend_epi8(hex, v0, value);
        _mm512_storeu_si512(buf + out, _mm512_maskz_compress_epi8(~drop, bytes));
        out += static_cast<std::size_t>(_mm_popcnt_u64(~drop));
        in += 64;
    }
    in += static_cast<std::size_t>(_mm_popcnt_u64(carry)); // 0, 1 or 2 bytes, from the start
    return decode_portable(buf, in, out, n, at_end);
}

#endif

} // namespace

Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
#if defined(__x86_64__)
    switch (active_path()) {
    case Path::avx512:
        return decode_avx512(buf, n, at_end);
    case Path::avx2:
        return decode_avx2(buf, n, at_end);
    case Path::ssse3:
        return decode_ssse3(buf, n, at_end);
    case Path::portable:
        break;
    default:
        return decode_sse2(buf, n, at_end);
    }
#endif
    return decode_portable(buf, 0, 0, n, at_end);
}

} // namespace zebulo
