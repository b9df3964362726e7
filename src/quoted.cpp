#include "quoted.hpp"

#include <array>
#include <cstring>

#include "cpu.hpp"
#include "simd/target.hpp"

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

// The "=" at p, with at least three bytes from it on: the rules of
// quoted.hpp. Advances p and o (o <= p). Written without branches, since
// which case comes is hard to foretell.
inline void sequence(const std::uint8_t*& p, std::uint8_t*& o) {
    std::uint8_t z1 = p[1], z2 = p[2];
    int hi = digit_values[z1], lo = digit_values[z2];
    bool digits = (hi | lo) >= 0;
    bool soft_lf = z1 == '\n';
    bool soft_crlf = (z1 == '\r') & (z2 == '\n');
    bool soft = soft_lf | soft_crlf;
    *o = digits ? static_cast<std::uint8_t>(hi << 4 | lo) : '=';
    o += !soft;
    p += soft_lf ? 2 : (digits | soft_crlf) ? 3 : 1;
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
            const std::uint8_t* p = buf + in;
            std::uint8_t* o = buf + out;
            sequence(p, o);
            in = static_cast<std::size_t>(p - buf);
            out = static_cast<std::size_t>(o - buf);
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

// SSE2: the plain-run shape with "=" as the stop. A vector without "=" is
// stored whole; each "=" is decided by sequence().
ZEBULO_TARGET_SSE2
namespace sse2 {
#include "simd/v16.inl"
using V = V16;
#include "simd/runs.inl"

struct QuotedRule {
    const std::uint8_t* end;

    std::uint64_t stops(V::vec v) const { return V::bits(V::eq(v, V::set1('='))); }
    void plain() {}
    bool whole(V::vec, std::uint64_t, const std::uint8_t*&, std::uint8_t*&) { return false; }
    bool at_stop(const std::uint8_t*& p, std::uint8_t*& o) {
        if (end - p < 3) return false;
        sequence(p, o);
        return true;
    }
};

Decoded decode(std::uint8_t* buf, std::size_t n, bool at_end) {
    const std::uint8_t* p = buf;
    std::uint8_t* o = buf;
    QuotedRule rule{buf + n};
    copy_runs(p, buf + n, o, true, rule);
    return decode_portable(buf, static_cast<std::size_t>(p - buf),
                           static_cast<std::size_t>(o - buf), n, at_end);
}
} // namespace sse2
ZEBULO_TARGET_END

// SSSE3 and AVX2: the chunk shape, 16 or 32 bytes at a time.
ZEBULO_TARGET_SSSE3
namespace ssse3 {
#include "simd/v16.inl"
using V = V16;
#include "simd/pack.inl"

#include "simd/hex.inl"
} // namespace ssse3
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v16.inl"
#include "simd/v32.inl"
using V = V32;
#include "simd/pack.inl"

#include "simd/hex.inl"
} // namespace avx2
ZEBULO_TARGET_END

namespace avx512 {

// 64 bytes at a time, all in vector registers: for every "=" of the block, the
// two bytes after it tell a byte value, a soft line break or a plain "=". Each
// "=" is decided by itself, since the bytes that a sequence uses up (digits, CR,
// LF) are never "=". The bytes to drop are gathered in a mask (those after the
// block's end in `carry`), the kept ones are packed together and stored whole:
// output never runs ahead of input, so the store never reaches unread input.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) Decoded
decode(std::uint8_t* buf, std::size_t n, bool at_end) {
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

} // namespace avx512

#endif

} // namespace

Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    switch (loop_for(Step::quoted)) {
    case Path::portable:
        return decode_portable(buf, 0, 0, n, at_end);
#if defined(__x86_64__)
    case Path::sse2:
        return sse2::decode(buf, n, at_end);
    case Path::ssse3:
        return ssse3::decode(buf, n, at_end);
    case Path::avx2:
        return avx2::decode(buf, n, at_end);
    case Path::avx512:
        return avx512::decode(buf, n, at_end);
#else
    case Path::sse2:
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return decode_portable(buf, 0, 0, n, at_end);
#endif
    }
    return decode_portable(buf, 0, 0, n, at_end);
}

} // namespace zebulo
