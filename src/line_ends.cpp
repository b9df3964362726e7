#include "line_ends.hpp"

#include <cstring>

#include "cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zebulo {

namespace {

// The next CR or LF in [p, end), or end.
inline const std::uint8_t* next_line_byte(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Writes the line end of `mode` at o; returns the byte after it.
inline std::uint8_t* put_line_end(LineEnd mode, std::uint8_t* o) {
    switch (mode) {
    case LineEnd::lf:
        *o++ = '\n';
        break;
    case LineEnd::cr:
        *o++ = '\r';
        break;
    default:
        *o++ = '\r';
        *o++ = '\n';
        break;
    }
    return o;
}

// One CR or LF at *p: the rule of line_ends.hpp. A CR LF pair is taken at once
// when both bytes are there. Advances p and o.
inline void line_byte(LineEnd mode, bool& after_cr, const std::uint8_t*& p, const std::uint8_t* end,
                      std::uint8_t*& o) {
    bool cr = *p++ == '\r';
    if (cr || !after_cr) o = put_line_end(mode, o);
    if (cr && p < end && *p == '\n') {
        ++p;
        cr = false;
    }
    after_cr = cr;
}

// Byte by byte from p to end; returns the end of the output.
std::uint8_t* convert_portable(LineEnd mode, bool& after_cr, const std::uint8_t* p,
                               const std::uint8_t* end, std::uint8_t* o) {
    while (p < end) {
        const std::uint8_t* stop = next_line_byte(p, end);
        std::size_t run = static_cast<std::size_t>(stop - p);
        if (run) {
            if (o != p) std::memmove(o, p, run);
            o += run;
            after_cr = false;
        }
        p = stop;
        if (p == end) break;
        line_byte(mode, after_cr, p, end, o);
    }
    return o;
}

#if defined(__x86_64__)

// A vector without CR and LF is stored whole. In one with them, the bytes up to
// the first are stored, as a whole vector too (the rest is written again later)
// unless the output is the input and lags it by less than a vector, where such
// a store would overwrite input not yet read. Output never runs ahead of input
// (o - out <= p - in, or <= 2 * (p - in) for CR LF), so each store stays within
// the output that the caller provides.
std::uint8_t* convert_sse2(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                           const std::uint8_t* end, std::uint8_t* o) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            p += 16;
            o += 16;
            after_cr = false;
            continue;
        }
        unsigned j = static_cast<unsigned>(__builtin_ctz(m));
        if (!in_place || p - o >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        } else {
            std::memmove(o, p, j);
        }
        if (j) after_cr = false;
        p += j;
        o += j;
        line_byte(mode, after_cr, p, end, o);
    }
    return convert_portable(mode, after_cr, p, end, o);
}

__attribute__((target("avx2"))) std::uint8_t* convert_avx2(LineEnd mode, bool in_place,
                                                           bool& after_cr, const std::uint8_t* p,
                                                           const std::uint8_t* end,
                                                           std::uint8_t* o) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    while (end - p >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        unsigned crs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
        unsigned lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        unsigned m = crs | lfs;
        // CR LF from LF text: 32 bytes with no CR and at most one LF, which does
        // not follow a CR, are written at once, with or without a CR put in, by
        // two stores: the bytes before the LF, and from the LF on one place
        // further. Whatever the stores write past the 32 is written again later.
        // The stores reach at most 65 bytes past o, within the 2 * n of the
        // output as long as 64 bytes of input are left.
        if (mode == LineEnd::crlf && end - p >= 64 && (crs | (lfs & (lfs - 1))) == 0 &&
            !(after_cr && (lfs & 1))) {
            unsigned j = lfs ? static_cast<unsigned>(__builtin_ctz(lfs)) : 32;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            o[j] = '\r';
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j + 1),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j)));
            o += 32 + (lfs != 0);
            p += 32;
            after_cr = false;
            continue;
        }
        if (m == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            p += 32;
            o += 32;
            after_cr = false;
            continue;
        }
        unsigned j = static_cast<unsigned>(__builtin_ctz(m));
        if (!in_place || p - o >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        } else {
            std::memmove(o, p, j);
        }
        if (j) after_cr = false;
        p += j;
        o += j;
        line_byte(mode, after_cr, p, end, o);
    }
    return convert_sse2(mode, in_place, after_cr, p, end, o);
}

// The LF and CR forms, 64 bytes at a time in vector registers: every CR and LF
// becomes the chosen byte, except an LF right after a CR, which is dropped; the
// kept bytes are packed together and stored whole (output never runs ahead of
// input, so the store never reaches unread input).
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) std::uint8_t*
convert_avx512(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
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
    return convert_avx2(mode, in_place, after_cr, p, end, o);
}

#endif

} // namespace

std::size_t LineEnds::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    if (mode_ == LineEnd::keep) {
        if (out != in) std::memmove(out, in, n);
        if (n) after_cr_ = in[n - 1] == '\r';
        return n;
    }
    const std::uint8_t* end = in + n;
    std::uint8_t* o;
    switch (active_path()) {
#if defined(__x86_64__)
    case Path::avx512:
        if (mode_ != LineEnd::crlf) {
            o = convert_avx512(mode_, out == in, after_cr_, in, end, out);
            break;
        }
        [[fallthrough]];
    case Path::avx2:
        o = convert_avx2(mode_, out == in, after_cr_, in, end, out);
        break;
    case Path::ssse3:
    case Path::sse2:
        o = convert_sse2(mode_, out == in, after_cr_, in, end, out);
        break;
#endif
    default:
        o = convert_portable(mode_, after_cr_, in, end, out);
        break;
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace zebulo
