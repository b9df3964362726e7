/*
 * Decides, piece by piece, whether a stream is text, by jumping from one suspicious control byte
 * to the next. TextCheck::count() has first_control() find each such byte and note() judge it,
 * until a NUL or a dense run of strays settles the matter for good. After that only NULs near the
 * start are tallied, by even and odd offset, so that first() can tell UTF-16 from other data.
 * Offsets, the line state and the ring of strays carry over between pieces, so the pieces must
 * come in stream order.
 */
#include "text_check.hpp"

#include <algorithm>

#include "cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zebulo {

namespace {

// The C0 controls that text holds anywhere: BS, TAB, LF, FF, CR, SUB, ESC.
constexpr std::uint32_t kept =
    1u << 0x08 | 1u << 0x09 | 1u << 0x0A | 1u << 0x0C | 1u << 0x0D | 1u << 0x1A | 1u << 0x1B;
constexpr std::uint32_t looked_at = ~kept;

// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
constexpr bool to_look_at(std::uint8_t c) {
    return c < 32 && (looked_at >> c & 1);
}

} // namespace

std::size_t first_control_portable(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !to_look_at(p[i])) ++i;
    return i;
}

#if defined(__x86_64__)
namespace {

// The bytes of v to look at, as a vector of 0xFF and 0.
inline __m128i looked_at_in(__m128i v) {
    // SSE2 compares bytes only as signed, so the unsigned minimum finds v <= 0x1F; bytes from 0x80
    // up are not taken for controls.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    // BS TAB, FF CR and SUB ESC are pairs that differ in their last bit.
    const __m128i pair = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE)));
    // LF is compared whole: its partner under the 0xFE mask is VT (0x0B), which must still be
    // looked at.
    const __m128i keep = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(pair, _mm_set1_epi8(0x08)),
                                                   _mm_cmpeq_epi8(pair, _mm_set1_epi8(0x0C))),
                                      _mm_or_si128(_mm_cmpeq_epi8(pair, _mm_set1_epi8(0x1A)),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))));
    return _mm_andnot_si128(keep, control);
}

inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The same, 32 bytes at a time; gives the first byte to look at, or where its
// 64-byte steps end.
__attribute__((target("avx2"))) inline __m256i looked_at_in(__m256i v) {
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    const __m256i pair = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xFE)));
    const __m256i keep =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(pair, _mm256_set1_epi8(0x08)),
                                        _mm256_cmpeq_epi8(pair, _mm256_set1_epi8(0x0C))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(pair, _mm256_set1_epi8(0x1A)),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A))));
    return _mm256_andnot_si256(keep, control);
}

__attribute__((target("avx2"))) std::size_t first_control_avx2(const std::uint8_t* p,
                                                               std::size_t n) {
    std::size_t i = 0;
    // Up to 63 bytes can remain unread, so a returned i below n may be a hit or just the start of
    // that tail.
    for (; n - i >= 64; i += 64) {
        const __m256i a = looked_at_in(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        const __m256i b =
            looked_at_in(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b))) continue;
        // Bit j stands for byte i + j: a hit at byte 5 of b sets bit 37. The test above ensures a
        // nonzero value, which __builtin_ctzll needs.
        const std::uint64_t bits =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(a))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(b))) << 32;
        return i + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
    return i;
}

} // namespace

std::size_t first_control(const std::uint8_t* p, std::size_t n) {
    const Path path = active_path();
    if (path == Path::portable) return first_control_portable(p, n);
    // AVX2 as far as its steps go, SSE2 for the rest.
    std::size_t i = path >= Path::avx2 ? first_control_avx2(p, n) : 0;
    // Tells an AVX2 hit from the mere end of its steps; i equals n when the length is a multiple
    // of 64 and nothing was found.
    if (i < n && to_look_at(p[i])) return i;
    for (; n - i >= 64; i += 64) {
        const __m128i a = looked_at_in(load(p + i)), b = looked_at_in(load(p + i + 16)),
                      c = looked_at_in(load(p + i + 32)), d = looked_at_in(load(p + i + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
        const std::uint64_t bits =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
        return i + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
    for (; n - i >= 16; i += 16)
        if (const int bits = _mm_movemask_epi8(looked_at_in(load(p + i))))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    return i + first_control_portable(p + i, n - i);
}
#else
std::size_t first_control(const std::uint8_t* p, std::size_t n) {
    return first_control_portable(p, n);
}
#endif

void TextCheck::count(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    // Indexed by stream offset, so the first two bytes are caught even when they come in separate
    // pieces.
    for (std::size_t i = 0; i < n && seen_ + i < 2; ++i) head_[seen_ + i] = p[i];
    std::size_t at = 0;
    while (!decided_) {
        const std::size_t k = at + first_control(p + at, n - at);
        if (k == n) break;
        // At the front of a piece the byte before is gone, so line_start_ answers for it.
        const bool after_line = k ? p[k - 1] == '\n' || p[k - 1] == '\r' : line_start_;
        note(p, k, after_line);
        at = decided_ ? k : k + 1; // a deciding NUL is counted below
    }
    // No NUL can stand before `at`, since the first one decides. In pieces after the decision `at`
    // is 0 and the loop is skipped.
    if (decided_) note_nuls(p + at, n - at, seen_ + at);
    line_start_ = p[n - 1] == '\n' || p[n - 1] == '\r';
    // Moved last: until here seen_ is the stream offset of p[0], which note() and the NUL count
    // rely on.
    seen_ += n;
}

void TextCheck::note(const std::uint8_t* p, std::size_t k, bool after_line) {
    const std::uint8_t c = p[k];
    const std::uint64_t at = seen_ + k;
    if (c == 0) {
        decided_ = true;
        found_ = {at, 0, false};
        return;
    }
    if (c == 0x01 && after_line) return; // a kludge line
    constexpr int ring = stray_run - 1;
    // While the ring fills, oldest_ stays 0, so strays land in slots 0 to 14 in order.
    if (strays_ < ring) {
        const int slot = (oldest_ + strays_) % ring;
        stray_at_[slot] = at;
        stray_value_[slot] = c;
        ++strays_;
        return;
    }
    // The ring holds the 15 strays before this one. With strays every 10 bytes from 0, the 16th is
    // at 160, and 160 - 0 < 256 decides, reporting offset 0. Every 20 bytes it is at 300, so it
    // replaces the oldest and the window slides on.
    if (at - stray_at_[oldest_] < stray_span) {
        decided_ = true;
        found_ = {stray_at_[oldest_], stray_value_[oldest_], false};
        return;
    }
    stray_at_[oldest_] = at;
    stray_value_[oldest_] = c;
    oldest_ = (oldest_ + 1) % ring;
}

void TextCheck::note_nuls(const std::uint8_t* p, std::size_t n, std::uint64_t offset) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (offset >= utf16_window) return;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, utf16_window - offset));
    // Parity is taken from the stream offset, as a piece may start at an odd one.
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == 0) ++nuls_[(offset + i) & 1];
}

TextCheck::Finding TextCheck::first() const {
    Finding f = found_;
    // A nonzero value means strays decided, and the NUL tallies then have no say.
    if (!decided_ || f.value != 0) return f;
    const bool bom = seen_ >= 2 && ((head_[0] == 0xFF && head_[1] == 0xFE) ||
                                    (head_[0] == 0xFE && head_[1] == 0xFF));
    const std::uint64_t pairs = std::min(seen_, utf16_window) / 2;
    const std::uint64_t on = std::max(nuls_[0], nuls_[1]), off = std::min(nuls_[0], nuls_[1]);
    // 200 bytes of ASCII letters in UTF-16LE give 100 pairs, on = 100 and off = 0, so it holds. A
    // full window has 2048 pairs and needs on >= 512, with at most one NUL on the other side per
    // 64. Until the window is full the answer can change as more bytes are counted.
    f.utf16 = bom || (pairs > 0 && on * 4 >= pairs && off * 64 <= on);
    return f;
}

} // namespace zebulo
