#include "line_ends.hpp"

#include <cstring>

#include "cpu.hpp"
#include "simd/target.hpp"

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

} // namespace

#if defined(__x86_64__)

namespace {

ZEBULO_TARGET_SSE2
namespace sse2 {
#include "simd/v16.inl"
using V = V16;
#include "simd/runs.inl"

#include "simd/line_ends.inl"
} // namespace sse2
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v32.inl"
using V = V32;
#include "simd/runs.inl"

#include "simd/line_ends.inl"
} // namespace avx2
ZEBULO_TARGET_END

namespace avx512 {

// The LF and CR forms, 64 bytes at a time in vector registers: every CR and LF
// becomes the chosen byte, except an LF right after a CR, which is dropped; the
// kept bytes are packed together and stored whole (output never runs ahead of
// input, so the store never reaches unread input).
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) std::uint8_t*
convert(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p, const std::uint8_t* end,
        std::uint8_t* o) {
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
    return avx2::convert(mode, in_place, after_cr, p, end, o);
}

} // namespace avx512

} // namespace

#endif

std::size_t LineEnds::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    if (mode_ == LineEnd::keep) {
        if (out != in) std::memmove(out, in, n);
        if (n) after_cr_ = in[n - 1] == '\r';
        return n;
    }
    const std::uint8_t* end = in + n;
    const bool in_place = out == in;
    const Step step = mode_ == LineEnd::crlf ? Step::line_ends_crlf : Step::line_ends;
    static_assert(!runs(Step::line_ends, Path::ssse3) && !runs(Step::line_ends_crlf, Path::ssse3) &&
                  !runs(Step::line_ends_crlf, Path::avx512));
    std::uint8_t* o = out;
    switch (loop_for(step)) {
    case Path::portable:
        o = convert_portable(mode_, after_cr_, in, end, out);
        break;
#if defined(__x86_64__)
    case Path::sse2:
    case Path::ssse3: // never named: SSSE3 has no line-end loop of its own
        o = sse2::convert(mode_, in_place, after_cr_, in, end, out);
        break;
    case Path::avx2:
        o = avx2::convert(mode_, in_place, after_cr_, in, end, out);
        break;
    case Path::avx512: // the LF and CR forms only
        o = avx512::convert(mode_, in_place, after_cr_, in, end, out);
        break;
#else
    case Path::sse2:
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        o = convert_portable(mode_, after_cr_, in, end, out);
        break;
#endif
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace zebulo
