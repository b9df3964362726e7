// The loops written in AVX-512 (F, BW, VBMI, VBMI2, with POPCNT), and the
// table of the AVX-512 path. Each loop works 64 bytes at a time in vector
// registers and finishes with the AVX2 one or the plain one; the CR LF form
// of the line ends is the AVX2 loop.
#include "kernels/parts.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include "simd/target.hpp"

namespace zebulo::kernels {

ZEBULO_TARGET_AVX512

namespace {
namespace avx512 {

// With AVX-512 VBMI one permutation looks up 128 entries of the whole map: two
// of them and a choice by the top bit map 64 bytes at a time.
void letters(const ByteMap& map, const LetterMap::Rows&, std::uint8_t* buf, std::size_t n) {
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

// 64 bytes at a time, all in vector registers: for every "=" of the block, the
// two bytes after it tell a byte value, a soft line break or a plain "=". Each
// "=" is decided by itself, since the bytes that a sequence uses up (digits, CR,
// LF) are never "=". The bytes to drop are gathered in a mask (those after the
// block's end in `carry`), the kept ones are packed together and stored whole:
// output never runs ahead of input, so the store never reaches unread input.
Decoded quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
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

// The LF and CR forms, 64 bytes at a time in vector registers: every CR and LF
// becomes the chosen byte, except an LF right after a CR, which is dropped; the
// kept bytes are packed together and stored whole (output never runs ahead of
// input, so the store never reaches unread input).
std::uint8_t* line_ends(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                        const std::uint8_t* end, std::uint8_t* o) {
    const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
    const __m512i put = mode == LineEnd::lf ? lf : cr;
    std::uint64_t prev_cr = after_cr;
    while (end - p >= 64) {
        __m512i v = _mm512_loadu_si512(p);
        std::uint64_t crs = _mm512_cmpeq_epi8_mask(v, cr);
        std::uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
        std::uint64_t keep = ~(lfs & (crs << 1 | prev_cr));
        prev_cr = crs >> 63;
        __m512i w = _mm512_mask_blend_epi8(crs | lfs, v, put);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, w));
        o += _mm_popcnt_u64(keep);
        p += 64;
    }
    after_cr = prev_cr;
    return avx2::line_ends(mode, in_place, after_cr, p, end, o);
}

// Into UTF-8, 64 bytes at a time: which letter each byte is comes from a look
// into a 256-entry table (two permutations over 128 entries and a choice by
// the top bit), its lead and trail from one permutation each; each 32 bytes
// are interleaved into their pairs lead, trail, and the trails of bytes that
// are no letter packed out. A store of 64 bytes for 32 of input stays within
// twice the input read.
std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    const std::uint8_t* l = t.letter.data();
    const __m512i i0 = _mm512_load_si512(l), i1 = _mm512_load_si512(l + 64),
                  i2 = _mm512_load_si512(l + 128), i3 = _mm512_load_si512(l + 192);
    const __m512i leads_of = _mm512_load_si512(t.lead_of.data()),
                  trails_of = _mm512_load_si512(t.trail_of.data());
    alignas(64) std::uint8_t first[64], second[64];
    for (int i = 0; i < 32; ++i) {
        first[2 * i] = static_cast<std::uint8_t>(i);
        first[2 * i + 1] = static_cast<std::uint8_t>(64 + i);
        second[2 * i] = static_cast<std::uint8_t>(32 + i);
        second[2 * i + 1] = static_cast<std::uint8_t>(96 + i);
    }
    const __m512i lo_pairs = _mm512_load_si512(first), hi_pairs = _mm512_load_si512(second);
    const std::uint64_t leads = 0x5555555555555555u;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::size_t stretch = 64; // the bytes the plain loop takes at the next fall-back, as in AVX2
    while (end - p >= 64) {
        __m512i x = _mm512_loadu_si512(p);
        __mmask64 top = _mm512_movepi8_mask(x);
        __m512i which = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(i0, x, i1),
                                               _mm512_permutex2var_epi8(i2, x, i3));
        __mmask64 letters = _mm512_test_epi8_mask(which, which);
        if (t.whole_page && (top & ~letters)) { // another character: the plain loop
            std::size_t k = std::min(stretch, static_cast<std::size_t>(end - p));
            o += to_utf8_portable(t, p, k, o);
            p += k;
            stretch = std::min(2 * stretch, max_stretch);
            continue;
        }
        stretch = 64;
        if (letters == 0) {
            _mm512_storeu_si512(o, x);
            p += 64;
            o += 64;
            continue;
        }
        __m512i ld = _mm512_mask_permutexvar_epi8(x, letters, which, leads_of);
        __m512i tr = _mm512_maskz_permutexvar_epi8(letters, which, trails_of);
        __m512i a = _mm512_permutex2var_epi8(ld, lo_pairs, tr);
        __mmask64 ka = _mm512_test_epi8_mask(a, a) | leads;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(ka, a));
        o += _mm_popcnt_u64(ka);
        __m512i b = _mm512_permutex2var_epi8(ld, hi_pairs, tr);
        __mmask64 kb = _mm512_test_epi8_mask(b, b) | leads;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kb, b));
        o += _mm_popcnt_u64(kb);
        p += 64;
    }
    return static_cast<std::size_t>(o - out) +
           avx2::to_utf8(t, p, static_cast<std::size_t>(end - p), o);
}

// Out of UTF-8, 64 bytes at a time: a byte and the one after it (a second
// load) are a letter where the first is C3, C4 or C5 and the second a trail
// that its 64-entry table holds a code for; the code takes the first's place,
// the second is packed out (also when it lies in the next 64). A block with a
// byte above 7F that is no part of a letter ends the loop. Output never runs
// ahead of input, so the store reaches no byte not yet loaded.
std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n, std::uint8_t* out,
                      std::size_t& written) {
    const std::uint8_t* start = p;
    const __m512i c3 = _mm512_loadu_si512(t.code.data()),
                  c4 = _mm512_loadu_si512(t.code.data() + 64),
                  c5 = _mm512_loadu_si512(t.code.data() + 128);
    const __m512i top2 = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i trail_bits = _mm512_set1_epi8(static_cast<char>(0x80));
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    while (end - p > 64) {
        __m512i x = _mm512_loadu_si512(p);
        std::uint64_t high = _mm512_movepi8_mask(x);
        if (high == 0) {
            _mm512_storeu_si512(o, x);
            p += 64;
            o += 64;
            continue;
        }
        __mmask64 k3 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC3)));
        __mmask64 k4 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC4)));
        __mmask64 k5 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC5)));
        __m512i w = _mm512_loadu_si512(p + 1);
        __mmask64 trails = _mm512_cmpeq_epi8_mask(_mm512_and_si512(w, top2), trail_bits);
        __m512i c = _mm512_maskz_permutexvar_epi8(k3 & trails, w, c3);
        c = _mm512_mask_permutexvar_epi8(c, k4 & trails, w, c4);
        c = _mm512_mask_permutexvar_epi8(c, k5 & trails, w, c5);
        std::uint64_t pairs = _mm512_test_epi8_mask(c, c);
        if (high & ~(pairs | pairs << 1 | carry)) break;
        __m512i y = _mm512_mask_mov_epi8(x, pairs, c);
        std::uint64_t keep = ~(pairs << 1 | carry);
        carry = pairs >> 63;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, y));
        o += _mm_popcnt_u64(keep);
        p += 64;
    }
    if (carry) ++p;
    std::size_t rest = 0;
    std::size_t used = avx2::from_utf8(t, p, static_cast<std::size_t>(end - p), o, rest);
    written = static_cast<std::size_t>(o - out) + rest;
    return static_cast<std::size_t>(p - start) + used;
}

// 64 bytes at a time: the bytes above 127 are packed by one compress.
void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    const __m512i first_lead = _mm512_set1_epi8(static_cast<char>(0xC3)), two = _mm512_set1_epi8(2),
                  top = _mm512_set1_epi8(static_cast<char>(0xC0)),
                  trail = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i case_bit = _mm512_set1_epi8(0x20), small_a = _mm512_set1_epi8('a'),
                  letters = _mm512_set1_epi8(26), low7 = _mm512_set1_epi8(0x7F);
    Packer out(t);
    std::size_t i = 0;
    for (; n - i > 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(p + i);
        const std::uint64_t high = _mm512_movepi8_mask(x);
        if (high == 0) continue;
        const std::uint64_t lead = _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, first_lead), two);
        const __m512i next = _mm512_loadu_si512(p + i + 1);
        const std::uint64_t follows = _mm512_cmpeq_epi8_mask(_mm512_and_si512(next, top), trail);
        const std::uint64_t before_letter = _mm512_cmplt_epu8_mask(
            _mm512_sub_epi8(_mm512_or_si512(next, case_bit), small_a), letters);
        for (std::uint64_t m = lead & follows; m != 0; m &= m - 1) {
            const std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(m));
            out.pair(p[j], p[j + 1]);
        }
        const __m512i packed = _mm512_mask_blend_epi8(before_letter, _mm512_and_si512(x, low7), x);
        _mm512_storeu_si512(out.o, _mm512_maskz_compress_epi8(high, packed));
        out.o += _mm_popcnt_u64(high);
        out.settle();
    }
    out.finish();
    tally_portable(t, p + i, n - i);
}

} // namespace avx512
} // namespace

ZEBULO_TARGET_END

constexpr Table avx512_table = {
    .path = Path::avx512,
    .letters = {avx512::letters, Path::avx512},
    .quoted = {avx512::quoted, Path::avx512},
    .line_ends = {avx512::line_ends, Path::avx512},
    .line_ends_crlf = {avx2::line_ends, Path::avx2},
    .to_utf8 = {avx512::to_utf8, Path::avx512},
    .from_utf8 = {avx512::from_utf8, Path::avx512},
    .tally = {avx512::tally, Path::avx512},
    .utf8_check = {avx2::utf8_check, Path::avx2},
    .high_count = {avx2::high_count, Path::avx2},
};
static_assert(runs_within_path(avx512_table));

} // namespace zebulo::kernels

#endif
