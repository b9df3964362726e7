#include "utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "cpu.hpp"
#include "pages_data.hpp"
#include "simd/target.hpp"

namespace zebulo {

namespace {

// The UTF-8 form of c (below U+10000), its first byte lowest, its length in
// the top byte.
std::uint32_t encode(char32_t c) {
    if (c < 0x80) return 1u << 24 | c;
    if (c < 0x800) return 2u << 24 | (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    return 3u << 24 | (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
}

char32_t letter_char(std::size_t k) {
    return static_cast<char32_t>((utf8_zn[k][0] & 0x1F) << 6 | (utf8_zn[k][1] & 0x3F));
}

} // namespace

ToUtf8::ToUtf8(const LetterTable& from, const Page* page) : whole_page(page != nullptr) {
    for (std::size_t c = 0; c < 256; ++c)
        form[c] = page && c >= 0x80 ? encode((*page)[c - 0x80]) : 1u << 24 | c; // itself
    // Backwards, so that the first position holding a code is the one left.
    for (std::size_t k = letter_count; k-- > 0;) {
        form[from[k]] = encode(letter_char(k));
        letter[from[k]] = static_cast<std::uint8_t>(1 + k);
        lead_of[1 + k] = utf8_zn[k][0];
        trail_of[1 + k] = utf8_zn[k][1];
    }
    for (int h = 0; h < 16; ++h) {
        bool letters = false;
        for (int l = 0; l < 16; ++l) letters |= letter[h * 16 + l] != 0;
        if (!letters) continue;
        int i = rows++;
        row_nibble[i] = static_cast<std::uint8_t>(h);
        for (int l = 0; l < 16; ++l) {
            std::size_t c = static_cast<std::size_t>(h * 16 + l);
            std::uint32_t f = form[c];
            row_form[i][l] =
                letter[c] ? static_cast<std::uint8_t>(((f & 0xFF) - 0xC2) << 6 | (f >> 8 & 0x3F))
                          : 0;
        }
    }
}

void FromUtf8::put(char32_t c, std::uint8_t b) {
    if (c < 0x80 || c > 0xFFFF) return;
    std::uint8_t& block = block_of_[c >> 8];
    if (!block) {
        int used = 0;
        for (std::uint8_t x : block_of_) used = std::max<int>(used, x);
        if (used == max_blocks) return; // never: the pages use at most eight
        block = static_cast<std::uint8_t>(used + 1);
    }
    std::uint8_t& v = blocks_[block - 1][c & 0xFF];
    if (!v) v = b; // the first byte holding a character keeps it
    const data::Decomposition* d =
        std::lower_bound(data::decompositions.begin(), data::decompositions.end(), c,
                         [](const data::Decomposition& x, char32_t y) { return x.cp < y; });
    if (d == data::decompositions.end() || d->cp != c) return;
    Composed& e = composed_[composed_n_++];
    for (e.n = 0; e.n < 4 && d->to[e.n]; ++e.n) e.seq[e.n] = d->to[e.n];
    e.byte = b;
}

FromUtf8::FromUtf8(const LetterTable& to, const Page* page) {
    int used = 0;
    for (std::size_t k = 0; k < letter_count; ++k) {
        std::uint8_t lead = utf8_zn[k][0], trail = utf8_zn[k][1];
        code[(lead - 0xC3) * 64 + (trail & 0x3F)] = to[k];
        put(letter_char(k), to[k]);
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
    if (page)
        for (std::size_t b = 0x80; b < 0x100; ++b)
            put((*page)[b - 0x80], static_cast<std::uint8_t>(b));
}

int FromUtf8::composed(const char32_t* s, std::size_t n) const {
    for (std::size_t i = 0; i < composed_n_; ++i) {
        const Composed& e = composed_[i];
        if (e.n == n && std::equal(s, s + n, e.seq)) return e.byte;
    }
    return -1;
}

std::size_t to_utf8_portable(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out) {
    std::uint8_t* o = out;
    for (std::size_t i = 0; i < n; ++i) {
        // All of the form is stored, and the pointer moved by its length.
        std::uint32_t f = t.form[in[i]];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(o, &f, 4);
        } else {
            o[0] = static_cast<std::uint8_t>(f);
            o[1] = static_cast<std::uint8_t>(f >> 8);
            o[2] = static_cast<std::uint8_t>(f >> 16);
        }
        o += f >> 24;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t from_utf8_portable(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out, std::size_t& written) {
    std::uint8_t* o = out;
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = in[i];
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        if (!utf8_lead(c) || i + 1 == n || (in[i + 1] & 0xC0) != 0x80) break;
        std::uint8_t letter = t.code[(c - 0xC3) * 64 + (in[i + 1] & 0x3F)];
        if (!letter) break;
        *o++ = letter;
        i += 2;
    }
    written = static_cast<std::size_t>(o - out);
    return i;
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
        if (t.whole_page && (top & ~letters)) { // another character: the plain loop
            o += to_utf8_portable(t, p, 64, o);
            p += 64;
            continue;
        }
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
// the second is packed out (also when it lies in the next 64). A block with a
// byte above 7F that is no part of a letter ends the loop. Output never runs
// ahead of input, so the store reaches no byte not yet loaded.
ZEBULO_AVX512 std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n,
                                    std::uint8_t* out, std::size_t& written) {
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
                             std::uint8_t* out, std::size_t& written) {
    static_assert(!runs(Step::from_utf8, Path::sse2));
    switch (loop_for(Step::from_utf8)) {
    case Path::portable:
    case Path::sse2: // never named: the loops shuffle bytes, SSE2 cannot
        return from_utf8_portable(t, in, n, out, written);
#if defined(__x86_64__)
    case Path::ssse3:
        return ssse3::from_utf8(t, in, n, out, written);
    case Path::avx2:
        return avx2::from_utf8(t, in, n, out, written);
    case Path::avx512:
        return avx512::from_utf8(t, in, n, out, written);
#else
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return from_utf8_portable(t, in, n, out, written);
#endif
    }
    return from_utf8_portable(t, in, n, out, written);
}

namespace {

constexpr std::size_t max_piece(std::size_t block) {
    return 2 * (block + InputStream::max_give_back);
}

// The well-formed sequence at s[0, n) (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF): its
// length, with its character in c; 0 where s[0, n) is a part of one cut
// short; -1 where s[0] begins none.
inline int sequence(const std::uint8_t* s, std::size_t n, char32_t& c) {
    std::uint8_t b = s[0];
    int length;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<std::size_t>(k) >= n) return 0;
        if (s[k] < lo || s[k] > hi) return -1;
        lo = 0x80, hi = 0xBF;
        c = c << 6 | (s[k] & 0x3F);
    }
    return length;
}

inline bool is_mark(char32_t c) {
    if (c < 0x300) return false;
    if (c < 0x10000)
        return data::mark_bits[data::mark_block[c >> 8]][(c & 0xFF) >> 6] >> (c & 63) & 1;
    auto r = std::upper_bound(
        data::mark_ranges.begin(), data::mark_ranges.end(), c,
        [](char32_t x, const std::array<char32_t, 2>& range) { return x < range[0]; });
    return r != data::mark_ranges.begin() && c <= (r - 1)->at(1);
}

// Characters that a byte standard without them leaves out: the soft hyphen,
// the zero-width ones, the byte-order mark.
bool left_out(char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

const char* ascii_form(char32_t c) {
    auto f = std::lower_bound(data::ascii_forms.begin(), data::ascii_forms.end(), c,
                              [](const data::AsciiForm& x, char32_t y) { return x.cp < y; });
    return f != data::ascii_forms.end() && f->cp == c ? f->form : nullptr;
}

// The full canonical decomposition of c into s (at most 4), returning its length.
std::size_t decompose(char32_t c, char32_t* s) {
    auto d = std::lower_bound(data::decompositions.begin(), data::decompositions.end(), c,
                              [](const data::Decomposition& x, char32_t y) { return x.cp < y; });
    if (d == data::decompositions.end() || d->cp != c) return s[0] = c, 1;
    std::size_t n = 0;
    while (n < 4 && d->to[n]) s[n] = d->to[n], ++n;
    return n;
}

} // namespace

// A character and the combining marks after it: the destination's byte for
// the whole, else for the character with the fewest marks taken off the end
// of its decomposition (the marks taken off are left out), else its ASCII
// form, else nothing for the characters left out, else '?'.
inline void Utf8Reader::flush(const FromUtf8& t, std::uint8_t*& o) {
    if (!open_) return;
    open_ = false;
    if (marks_n_ == 0) {
        if (int b = t.byte(base_); b >= 0) {
            *o++ = static_cast<std::uint8_t>(b);
            return;
        }
    }
    resolve(t, o);
}

void Utf8Reader::resolve(const FromUtf8& t, std::uint8_t*& o) {
    char32_t s[4 + max_marks];
    std::size_t n = decompose(base_, s);
    for (int k = 0; k < marks_n_; ++k) s[n++] = marks_[k];
    for (std::size_t k = n; k >= 1; --k) {
        int b = k == 1 ? t.byte(s[0]) : t.composed(s, k);
        if (b >= 0) {
            *o++ = static_cast<std::uint8_t>(b);
            return;
        }
    }
    const char* form = ascii_form(base_);
    if (!form) form = ascii_form(s[0]);
    if (form) {
        while (*form) *o++ = static_cast<std::uint8_t>(*form++);
    } else if (!left_out(base_)) {
        *o++ = '?';
        lost_ = true;
    }
}

inline void Utf8Reader::take(const FromUtf8& t, char32_t c, std::uint8_t*& o) {
    if (is_mark(c)) {
        if (open_ && marks_n_ < max_marks) {
            marks_[marks_n_++] = c;
            return;
        }
        if (open_ || after_) return; // left over after its character was written
        // A mark with no character before it stands for itself.
    }
    flush(t, o);
    open_ = true;
    after_ = true;
    base_ = c;
    marks_n_ = 0;
}

std::size_t Utf8Reader::convert(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                                bool at_end, std::uint8_t* out) {
    std::uint8_t* o = out;
    std::size_t i = 0;
    // The bytes of a sequence that the piece before began.
    while (held_n_) {
        std::uint8_t s[8];
        std::size_t k = std::min<std::size_t>(n, sizeof s - held_n_);
        std::memcpy(s, held_, held_n_);
        std::memcpy(s + held_n_, in, k);
        char32_t c;
        int length = sequence(s, held_n_ + k, c);
        if (length == 0 && !at_end) { // still cut short: all of it waits
            std::memcpy(held_ + held_n_, in, n);
            held_n_ += n;
            return static_cast<std::size_t>(o - out);
        }
        if (length > 0) {
            take(t, c, o);
            i = static_cast<std::size_t>(length) - held_n_;
            held_n_ = 0;
            break;
        }
        flush(t, o); // a stray byte passes as it is
        after_ = false;
        *o++ = held_[0];
        std::memmove(held_, held_ + 1, --held_n_);
    }
    std::size_t fast_from = i; // where the loop of the active path is tried next
    while (i < n) {
        std::uint8_t b = in[i];
        if (i >= fast_from && (b < 0x80 || utf8_lead(b))) {
            // ASCII and letters, for as long as they last: none of them is a
            // combining mark, so the character before is complete.
            flush(t, o);
            std::size_t written;
            std::size_t used = from_utf8_blocks(t, in + i, n - i, o, written);
            fast_from = i + used + 64;
            if (used) {
                // The last of them waits for marks that may follow.
                i += used;
                o += written - 1;
                open_ = after_ = true;
                base_ = in[i - 1] < 0x80 ? in[i - 1]
                                         : static_cast<char32_t>((in[i - 2] & 0x1F) << 6 |
                                                                 (in[i - 1] & 0x3F));
                marks_n_ = 0;
                continue;
            }
        }
        char32_t c;
        int length = sequence(in + i, n - i, c);
        if (length == 0 && !at_end) {
            held_n_ = n - i;
            std::memcpy(held_, in + i, held_n_);
            break;
        }
        if (length <= 0) {
            flush(t, o); // a stray byte passes as it is
            after_ = false;
            *o++ = b;
            ++i;
            continue;
        }
        take(t, c, o);
        i += static_cast<std::size_t>(length);
    }
    if (at_end) flush(t, o);
    return static_cast<std::size_t>(o - out);
}

LetterStep::LetterStep(const Selection& s, std::size_t block)
    : to_(s.porownanie(), s.source_page()), from_(s.wymiana(), s.dest_page()) {
    if (s.count() != 2) return;
    bool from_utf8 = s.source_utf8(), to_utf8 = s.dest_utf8();
    if (from_utf8 && to_utf8) return; // no letter changes
    if (!from_utf8 && !to_utf8) {
        map_ = LetterMap(s.porownanie(), s.wymiana());
        if (!map_.identity()) kind_ = Kind::bytes;
        return;
    }
    kind_ = to_utf8 ? Kind::to_utf8 : Kind::from_utf8;
    // Into UTF-8 a piece grows to at most three times its size; out of UTF-8
    // only what was carried from the piece before goes in front of it.
    scratch_ = allocate_buffer(to_utf8 ? 3 * max_piece(block) + 4 : max_piece(block) + 8);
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
        return {scratch_.get(), reader_.convert(from_, p, n, at_end, scratch_.get())};
    }
    return {p, n};
}

} // namespace zebulo
