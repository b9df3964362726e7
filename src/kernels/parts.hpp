// What the block loops of every path share: the entry of each path's loops
// (for a table that takes a plainer path's loop, or a loop that finishes with
// one), the plain loops that the vector ones end with, and the byte rules and
// tables they use. Included by the units of src/kernels only.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "counting.hpp"
#include "kernels.hpp"
#include "letters.hpp"
#include "line_ends.hpp"
#include "quoted.hpp"
#include "utf8.hpp"

namespace zebulo::kernels {

// The loops that another path's table or loop takes too, declared by their
// shapes. The plain loops into and out of UTF-8 and the plain count are
// to_utf8_portable, from_utf8_portable (utf8.hpp), tally_portable and
// count_high_portable (counting.hpp).
namespace portable {
LettersLoop letters;
QuotedLoop quoted;
LineEndsLoop line_ends;
} // namespace portable

#if defined(__x86_64__)
namespace sse2 {
LineEndsLoop line_ends; // both forms
} // namespace sse2

namespace avx2 {
LineEndsLoop line_ends; // both forms
Utf8CheckLoop utf8_check;
HighCountLoop high_count;
ToUtf8Loop to_utf8;
FromUtf8Loop from_utf8;
} // namespace avx2
#endif

// ---------------------------------------------------------------------------
// Line ends: the rule of line_ends.hpp, byte by byte.

// The next CR or LF in [p, end), or end.
inline const std::uint8_t* next_line_byte(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Writes the line end of `mode` at o; returns the byte after it. (No loop runs
// for keep, which writes the CR LF form here.)
inline std::uint8_t* put_line_end(LineEnd mode, std::uint8_t* o) {
    switch (mode) {
    case LineEnd::lf:
        *o++ = '\n';
        break;
    case LineEnd::cr:
        *o++ = '\r';
        break;
    case LineEnd::keep:
    case LineEnd::crlf:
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
                               const std::uint8_t* end, std::uint8_t* o);

// ---------------------------------------------------------------------------
// "=XX" decoding.

// The value of each byte as a hexadecimal digit, -1 for the others.
inline constexpr std::array<std::int8_t, 256> digit_values = [] {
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

// Decodes buf from buf[in] on, the decoded bytes so far at buf[0, out),
// looking for each "=" with memchr.
Decoded decode_portable(std::uint8_t* buf, std::size_t in, std::size_t out, std::size_t n,
                        bool at_end);

// ---------------------------------------------------------------------------
// Counting for -auto.

// Gathers the bytes above 127 that a vector loop packs, and counts them a few
// thousand at a time into four tables in turn, so that a run of one byte does
// not wait on its own count. A packed byte holds the low 7 bits of a byte
// above 127, and in its top bit whether an ASCII letter follows it.
class Packer {
  public:
    explicit Packer(Tally& t) : t_(t) {}
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    std::uint8_t* o = buf_; // where the next packed bytes go; room for 64 past `full`

    void pair(std::uint8_t lead, std::uint8_t trail) {
        ++t_.pairs[(lead - 0xC3) * 64 + (trail - 0x80)];
    }
    // After each vector.
    void settle() {
        if (o - buf_ >= full) count();
    }
    void finish() {
        count();
        for (int b = 0; b < 128; ++b) {
            const std::uint64_t before =
                table_[0][b + 128] + table_[1][b + 128] + table_[2][b + 128] + table_[3][b + 128];
            t_.high[b] += table_[0][b] + table_[1][b] + table_[2][b] + table_[3][b] + before;
            t_.before_letter[b] += before;
        }
    }

  private:
    static constexpr std::ptrdiff_t full = 4096;

    void count() {
        const std::size_t n = static_cast<std::size_t>(o - buf_);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++table_[0][buf_[i]];
            ++table_[1][buf_[i + 1]];
            ++table_[2][buf_[i + 2]];
            ++table_[3][buf_[i + 3]];
        }
        for (; i < n; ++i) ++table_[0][buf_[i]];
        o = buf_;
    }

    Tally& t_;
    std::uint64_t table_[4][256] = {};
    std::uint8_t buf_[full + 64];
};

// For each 8-bit mask, the indexes of its set bits in order, then 0x80 (a
// shuffle index that gives 0), as the 8 bytes of one word.
inline constexpr std::array<std::uint64_t, 256> pack_words = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t k = 0; k < 256; ++k) {
        std::uint64_t w = 0;
        int o = 0;
        for (std::uint64_t i = 0; i < 8; ++i)
            if (k >> i & 1) w |= i << (8 * o++);
        for (; o < 8; ++o) w |= std::uint64_t{0x80} << (8 * o);
        t[k] = w;
    }
    return t;
}();

// ---------------------------------------------------------------------------
// Into UTF-8.

// After how many bytes of the plain loop a vector loop into UTF-8 looks at a
// vector again at the most, in text where nearly every vector holds another
// character.
inline constexpr std::size_t max_stretch = 1024;

// lead_of_form[h]: the lead byte of a letter whose form in one byte (see
// ToUtf8::row_form) has the high half h.
alignas(16) inline constexpr std::uint8_t lead_of_form[16] = {
    0, 0, 0, 0, 0xC3, 0xC3, 0xC3, 0xC3, 0xC4, 0xC4, 0xC4, 0xC4, 0xC5, 0xC5, 0xC5, 0xC5};

// expand_shuffle[m]: the pairs lead, trail of 8 bytes (16 bytes, interleaved)
// spread into the lead of each byte and the trail of each letter (bit i of m
// set for a letter at byte i), in order; the rest zero.
alignas(16) inline constexpr auto expand_shuffle = [] {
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

// ---------------------------------------------------------------------------
// The UTF-8 structure (check_utf8, guess.hpp), byte by byte. Wherever no
// sequence is under way, `skip` may step over bytes it has checked itself:
// skip(s, p, i, n) returns where the bytes byte-by-byte resume, having counted
// the sequences it stepped over (and it may leave a sequence under way). ASCII
// is stepped over eight bytes at a time, and a sequence that lies whole in the
// piece is taken in one step.
struct NoSkip {
    std::size_t operator()(Utf8Structure&, const std::uint8_t*, std::size_t i, std::size_t) const {
        return i;
    }
};

template <class Skip>
inline void check_utf8_bytes(Utf8Structure& s, const std::uint8_t* p, std::size_t n, Skip skip) {
    auto trail = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < n) {
        if (s.need == 0) {
            i = skip(s, p, i, n);
            if (s.need != 0) continue;
            for (; i + 8 <= n; i += 8) {
                std::uint64_t w;
                std::memcpy(&w, p + i, 8);
                if (w & 0x8080808080808080u) break;
            }
            // Sequences that lie whole in the piece, the common case.
            while (i + 4 <= n) {
                const std::uint8_t b = p[i];
                if (b < 0x80) {
                    ++i;
                } else if (b >= 0xC2 && b <= 0xDF && trail(p[i + 1])) {
                    ++s.sequences;
                    i += 2;
                } else if (b >= 0xE0 && b <= 0xEF && trail(p[i + 1]) && trail(p[i + 2]) &&
                           (b != 0xE0 || p[i + 1] >= 0xA0) && (b != 0xED || p[i + 1] <= 0x9F)) {
                    ++s.sequences;
                    i += 3;
                } else {
                    break;
                }
                if (b < 0x80 && (i & 7) == 0) break; // back to eight at a time
            }
            if (i == n) break;
            if (i + 4 <= n && p[i] < 0x80) continue;
            const std::uint8_t b = p[i++];
            if (b < 0x80) continue;
            s.low = 0x80, s.high = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                s.need = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                s.need = 2;
                if (b == 0xE0) s.low = 0xA0;
                if (b == 0xED) s.high = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                s.need = 3;
                if (b == 0xF0) s.low = 0x90;
                if (b == 0xF4) s.high = 0x8F;
            } else {
                ++s.strays;
                continue;
            }
            s.part = 1;
            continue;
        }
        const std::uint8_t b = p[i];
        if (b < s.low || b > s.high) {
            // The sequence breaks off; this byte begins afresh.
            if (s.part > 0) s.strays += static_cast<std::uint64_t>(s.part);
            s.need = s.part = 0;
            continue;
        }
        ++i;
        ++s.part;
        s.low = 0x80, s.high = 0xBF;
        if (--s.need == 0) {
            ++s.sequences;
            s.part = 0;
        }
    }
}

// Where a run of bytes checked as well-formed UTF-8 from `from` on must end
// for the byte-by-byte loop to take over at `end` with no sequence under
// way: before the lead of a sequence that `end` cuts (whose count is taken
// back).
inline std::size_t before_cut_sequence(Utf8Structure& s, const std::uint8_t* p, std::size_t from,
                                       std::size_t end) {
    for (std::size_t k = 1; k <= 3 && end >= from + k; ++k) {
        const std::uint8_t b = p[end - k];
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (length > k) {
            --s.sequences;
            return end - k;
        }
        break;
    }
    return end;
}

} // namespace zebulo::kernels
