#include "utf8.hpp"

#include <cstring>
#include <utility>

#include "cpu.hpp"
#include "simd/target.hpp"
#include "streams.hpp"

namespace zebulo {

ToUtf8::ToUtf8(const LetterTable& from) {
    for (std::size_t c = 0; c < 256; ++c) {
        lead[c] = static_cast<std::uint8_t>(c);
        trail[c] = 0;
    }
    // Backwards, so that the first position holding a code is the one left.
    for (std::size_t k = letter_count; k-- > 0;) {
        lead[from[k]] = utf8_zn[k][0];
        trail[from[k]] = utf8_zn[k][1];
        letter[from[k]] = static_cast<std::uint8_t>(1 + k);
        lead_of[1 + k] = utf8_zn[k][0];
        trail_of[1 + k] = utf8_zn[k][1];
    }
    for (int h = 0; h < 16; ++h) {
        bool letters = false;
        for (int l = 0; l < 16; ++l) letters |= trail[h * 16 + l] != 0;
        if (!letters) continue;
        int i = rows++;
        row_nibble[i] = static_cast<std::uint8_t>(h);
        for (int l = 0; l < 16; ++l) {
            std::uint8_t c = static_cast<std::uint8_t>(h * 16 + l);
            row_form[i][l] =
                trail[c] ? static_cast<std::uint8_t>((lead[c] - 0xC2) << 6 | (trail[c] & 0x3F)) : 0;
        }
    }
}

FromUtf8::FromUtf8(const LetterTable& to) {
    int used = 0;
    for (std::size_t k = 0; k < letter_count; ++k) {
        std::uint8_t lead = utf8_zn[k][0], trail = utf8_zn[k][1];
        code[(lead - 0xC3) * 64 + (trail & 0x3F)] = to[k];
        std::uint8_t key = static_cast<std::uint8_t>((lead & 0x0F) << 4 | trail >> 4);
        int i = 0;
        while (i < used && row_key[i] != key) ++i;
        if (i == used) {
            if (used == rows) continue; // never: the vector loops would miss it
            row_key[i] = key;
            ++used;
        }
        row_code[i][trail & 0x0F] = to[k];
    }
}

std::size_t to_utf8_portable(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out) {
    std::uint8_t* o = out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = in[i], second = t.trail[c];
        o[0] = t.lead[c];
        o[1] = second;
        o += 1 + (second != 0);
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t from_utf8_portable(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out) {
    std::uint8_t* o = out;
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = in[i];
        if (utf8_lead(c) && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            std::uint8_t letter = t.code[(c - 0xC3) * 64 + (in[i + 1] & 0x3F)];
            if (letter) {
                *o++ = letter;
                i += 2;
                continue;
            }
        }
        *o++ = c;
        ++i;
    }
    return static_cast<std::size_t>(o - out);
}

#if defined(__x86_64__)

namespace {

// lead_of_form[h]: the lead byte of a letter whose form in one byte (see
// ToUtf8::row_form) has the high half h.
alignas(16) constexpr std::uint8_t lead_of_form[16] = {
    0, 0, 0, 0, 0xC3, 0xC3, 0xC3, 0xC3, 0xC4, 0xC4, 0xC4, 0xC4, 0xC5, 0xC5, 0xC5, 0xC5};

// expand_shuffle[m]: the pairs lead, trail of 8 bytes (16 bytes, interleaved)
// spread into the lead of each byte and the trail of each letter (bit i of m
// set for a letter at byte i), in order; the rest zero.
alignas(16) constexpr auto expand_shuffle = [] {
    std::array<std::array<std::uint8_t, 16>, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        int e = 0;
        for (int i = 0; i < 8; ++i) {
            t[m][e++] = static_cast<std::uint8_t>(2 * i);
            if (m >> i & 1) t[m][e++] = static_cast<std::uint8_t>(2 * i + 1);
        }
        while (e < 16) t[m][e++] = 0x80;
    }
    return t;
}();

ZEBULO_TARGET_SSSE3
namespace ssse3 {
#include "simd/v16.inl"
using V = V16;
#include "simd/pack.inl"

#include "simd/utf8.inl"
} // namespace ssse3
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v16.inl"
#include "simd/v32.inl"
using V = V32;
#include "simd/pack.inl"

#include "simd/utf8.inl"
} // namespace avx2
ZEBULO_TARGET_END

// Calls the loop made for the source's number of rows.
template <template <int> class Loop, int... R>
std::size_t by_rows(const ToUtf8& t, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                    std::integer_sequence<int, R...>) {
    using Function =
        std::size_t (*)(const ToUtf8&, const std::uint8_t*, std::size_t, std::uint8_t*);
    static constexpr Function loops[] = {Loop<R>::run...};
    return loops[t.rows](t, in, n, out);
}
template <int R> struct Ssse3 {
    static std::size_t run(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
        return ssse3::to_utf8<R>(t, in, n, out);
    }
};
template <int R> struct Avx2 {
    static std::size_t run(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
        return avx2::to_utf8<R>(t, in, n, out);
    }
};

namespace avx512 {

#define ZEBULO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// Into UTF-8, 64 bytes at a time: which letter each byte is comes from a look
// into a 256-entry table (two permutations over 128 entries and a choice by
// the top bit), its lead and trail from one permutation each; each 32 bytes
// are interleaved into their pairs lead, trail, and the trails of bytes that
// are no letter packed out. A store of 64 bytes for 32 of input stays within
// twice the input read.
ZEBULO_AVX512 std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                                  std::uint8_t* out) {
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
    while (end - p >= 64) {
        __m512i x = _mm512_loadu_si512(p);
        __mmask64 top = _mm512_movepi8_mask(x);
        __m512i which = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(i0, x, i1),
                                               _mm512_permutex2var_epi8(i2, x, i3));
        __mmask64 letters = _mm512_test_epi8_mask(which, which);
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
    return static_cast<std::size_t>(o - out) + by_rows<Avx2>(t, p,
                                                             static_cast<std::size_t>(end - p), o,
                                                             std::make_integer_sequence<int, 17>());
}

// Out of UTF-8, 64 bytes at a time: a byte and the one after it (a second
// load) are a letter where the first is C3, C4 or C5 and the second a trail
// that its 64-entry table holds a code for; the code takes the first's place,
// the second is packed out (also when it lies in the next 64). Output never
// runs ahead of input, so the store reaches no byte not yet loaded.
ZEBULO_AVX512 std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n,
                                    std::uint8_t* out) {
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
        __mmask64 k3 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC3)));
        __mmask64 k4 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC4)));
        __mmask64 k5 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC5)));
        if ((k3 | k4 | k5 | carry) == 0) {
            _mm512_storeu_si512(o, x);
            p += 64;
            o += 64;
            continue;
        }
        __m512i w = _mm512_loadu_si512(p + 1);
        __mmask64 trails = _mm512_cmpeq_epi8_mask(_mm512_and_si512(w, top2), trail_bits);
        __m512i c = _mm512_maskz_permutexvar_epi8(k3 & trails, w, c3);
        c = _mm512_mask_permutexvar_epi8(c, k4 & trails, w, c4);
        c = _mm512_mask_permutexvar_epi8(c, k5 & trails, w, c5);
        std::uint64_t pairs = _mm512_test_epi8_mask(c, c);
        __m512i y = _mm512_mask_mov_epi8(x, pairs, c);
        std::uint64_t keep = ~(pairs << 1 | carry);
        carry = pairs >> 63;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, y));
        o += _mm_popcnt_u64(keep);
        p += 64;
    }
    if (carry) ++p;
    return static_cast<std::size_t>(o - out) +
           avx2::from_utf8(t, p, static_cast<std::size_t>(end - p), o);
}

#undef ZEBULO_AVX512

} // namespace avx512

} // namespace

#endif

std::size_t to_utf8_blocks(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
    static_assert(!runs(Step::to_utf8, Path::sse2));
    switch (loop_for(Step::to_utf8)) {
    case Path::portable:
    case Path::sse2: // never named: the loops shuffle bytes, SSE2 cannot
        return to_utf8_portable(t, in, n, out);
#if defined(__x86_64__)
    case Path::ssse3:
        return by_rows<Ssse3>(t, in, n, out, std::make_integer_sequence<int, 17>());
    case Path::avx2:
        return by_rows<Avx2>(t, in, n, out, std::make_integer_sequence<int, 17>());
    case Path::avx512:
        return avx512::to_utf8(t, in, n, out);
#else
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return to_utf8_portable(t, in, n, out);
#endif
    }
    return to_utf8_portable(t, in, n, out);
}

std::size_t from_utf8_blocks(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out) {
    static_assert(!runs(Step::from_utf8, Path::sse2));
    switch (loop_for(Step::from_utf8)) {
    case Path::portable:
    case Path::sse2: // never named: the loops shuffle bytes, SSE2 cannot
        return from_utf8_portable(t, in, n, out);
#if defined(__x86_64__)
    case Path::ssse3:
        return ssse3::from_utf8(t, in, n, out);
    case Path::avx2:
        return avx2::from_utf8(t, in, n, out);
    case Path::avx512:
        return avx512::from_utf8(t, in, n, out);
#else
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return from_utf8_portable(t, in, n, out);
#endif
    }
    return from_utf8_portable(t, in, n, out);
}

namespace {

constexpr std::size_t max_piece(std::size_t block) {
    return 2 * (block + InputStream::max_give_back);
}

} // namespace

LetterStep::LetterStep(const Selection& s, std::size_t block)
    : to_(s.porownanie()), from_(s.wymiana()) {
    if (s.count() != 2) return;
    bool from_utf8 = s.source_utf8(), to_utf8 = s.dest_utf8();
    if (from_utf8 && to_utf8) return; // no letter changes
    if (!from_utf8 && !to_utf8) {
        map_ = LetterMap(s.porownanie(), s.wymiana());
        if (!map_.identity()) kind_ = Kind::bytes;
        return;
    }
    kind_ = to_utf8 ? Kind::to_utf8 : Kind::from_utf8;
    // Into UTF-8 a piece grows to at most twice its size; out of UTF-8 only the
    // bytes carried from the piece before go in front of it.
    scratch_ = allocate_buffer(to_utf8 ? 2 * max_piece(block) : max_piece(block) + sizeof held_);
}

std::span<const std::uint8_t> LetterStep::apply(std::uint8_t* p, std::size_t n, bool at_end) {
    switch (kind_) {
    case Kind::identity:
        break;
    case Kind::bytes:
        map_.apply(p, n);
        break;
    case Kind::to_utf8:
        return {scratch_.get(), to_utf8_blocks(to_, p, n, scratch_.get())};
    case Kind::from_utf8:
        return from_utf8(p, n, at_end);
    }
    return {p, n};
}

std::span<const std::uint8_t> LetterStep::from_utf8(std::uint8_t* p, std::size_t n, bool at_end) {
    static constexpr std::uint8_t mark[3] = {0xEF, 0xBB, 0xBF};
    if (at_start_) {
        while (held_n_ < 3 && n && *p == mark[held_n_]) {
            held_[held_n_++] = *p++;
            --n;
        }
        if (held_n_ == 3) {
            held_n_ = 0; // a byte-order mark: dropped
        } else if (!n && !at_end) {
            return {}; // the start of a mark, maybe: wait for more
        }
        // Now it is known: held_ keeps the bytes of a mark begun but not
        // finished, which are text.
        at_start_ = false;
    }
    std::uint8_t* out = p; // in place, unless bytes carried go in front
    std::uint8_t* o = p;
    if (held_n_ == 1 && utf8_lead(held_[0])) {
        if (!n && !at_end) return {};
        if (n && (*p & 0xC0) == 0x80) {
            if (std::uint8_t letter = from_.code[(held_[0] - 0xC3) * 64 + (*p & 0x3F)]) {
                *o++ = letter;
                ++p;
                --n;
                held_n_ = 0;
            }
        }
    }
    if (held_n_) {
        out = o = scratch_.get();
        std::memcpy(o, held_, held_n_);
        o += held_n_;
        held_n_ = 0;
    }
    // A lead byte at the end may begin a pair that the next piece finishes.
    if (!at_end && n && utf8_lead(p[n - 1])) {
        held_[0] = p[n - 1];
        held_n_ = 1;
        --n;
    }
    o += from_utf8_blocks(from_, p, n, o);
    return {out, static_cast<std::size_t>(o - out)};
}

} // namespace zebulo
