// The plain loops, in C++ for any processor, and the table of the portable
// path. Every other path gives the same bytes as these.
#include "kernels/parts.hpp"

namespace zebulo {

// Maps buf in place. The eight lookups of a round finish before its stores, and no byte is read
// again after it is stored, so none is mapped twice.
void apply_map_scalar(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint8_t b0 = map[buf[i]], b1 = map[buf[i + 1]], b2 = map[buf[i + 2]],
                     b3 = map[buf[i + 3]], b4 = map[buf[i + 4]], b5 = map[buf[i + 5]],
                     b6 = map[buf[i + 6]], b7 = map[buf[i + 7]];
        buf[i] = b0, buf[i + 1] = b1, buf[i + 2] = b2, buf[i + 3] = b3;
        buf[i + 4] = b4, buf[i + 5] = b5, buf[i + 6] = b6, buf[i + 7] = b7;
    }
    for (; i < n; ++i) buf[i] = map[buf[i]];
}

// Each form is one word: its bytes from the lowest up, its length in the top byte, so C3 A9 is
// held as 0x0200A9C3. On a little-endian machine four bytes are stored whatever the length, and
// the next form overwrites the surplus; out therefore needs room for four bytes where the last
// form begins, even if that form is one byte long.
std::size_t to_utf8_portable(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out) {
    std::uint8_t* o = out;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // 8 bytes read at once, each form stored whole and the pointer moved by its length.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            for (int k = 0; k < 8; ++k) {
                std::uint32_t f = t.form[(w >> (8 * k)) & 0xFF];
                std::memcpy(o, &f, 4);
                o += f >> 24;
            }
        }
    }
    for (; i < n; ++i) {
        // All of the form is stored, and the pointer moved by its length.
        std::uint32_t f = t.form[in[i]];
        // The four-byte store puts the form's first byte first only in little-endian order;
        // elsewhere the bytes are taken out by shifts.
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

// Stops at the first character it can't turn into one byte: malformed, cut by the end of the
// input, four bytes long, or without a direct byte. The return value is then the offset of that
// character's lead, never inside it, so a caller can go on from there; `written` is set on every
// return.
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
        // A lead of two or three bytes, its trails 10xxxxxx; the first
        // character of three bytes is U+0800, and direct() has no surrogates.
        if (c < 0xC2 || c >= 0xF0 || i + 1 == n || (in[i + 1] & 0xC0) != 0x80) break;
        char32_t x = (c & 0x1F) << 6 | (in[i + 1] & 0x3F);
        std::size_t length = 2;
        if (c >= 0xE0) {
            if (i + 2 == n || (in[i + 2] & 0xC0) != 0x80) break;
            // E2 82 AC gives 0x82 from its first two bytes, then 0x82 << 6 | 0x2C = 0x20AC.
            x = (x & 0x3FF) << 6 | (in[i + 2] & 0x3F);
            if (x < 0x800) break;
            length = 3;
        }
        std::uint8_t byte = t.direct(x);
        // Zero means no direct byte. A real NUL never gets here, as ASCII is copied above.
        if (!byte) break;
        *o++ = byte;
        i += length;
    }
    written = static_cast<std::size_t>(o - out);
    return i;
}

// Adds to the counts already in t. The last byte of a piece has no visible follower, so it counts
// in `high` alone. A pair's trail is still counted in `high` on its own turn: C3 A9 raises
// pairs[41] and both bytes' counts.
void tally_portable(Tally& t, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b < 128) continue;
        ++t.high[b - 128];
        if (i + 1 < n && ascii_letter(p[i + 1])) ++t.before_letter[b - 128];
        if (b >= 0xC3 && b <= 0xC5 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80)
            ++t.pairs[(b - 0xC3) * 64 + (p[i + 1] - 0x80)];
    }
}

// Eight bytes at a time: each byte of `sum` counts the top bits of one byte
// position, up to 255 words at a time.
std::uint64_t count_high_portable(const std::uint8_t* p, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u, halves = 0x00FF00FF00FF00FFu;
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (n - i >= 8) {
        // A byte of `sum` grows by at most 1 per word, so a 256th word could carry into its
        // neighbour.
        const std::size_t stop = i + std::min<std::size_t>((n - i) / 8, 255) * 8;
        std::uint64_t sum = 0;
        for (; i < stop; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            sum += w >> 7 & ones;
        }
        sum = (sum & halves) + (sum >> 8 & halves); // four sums of up to 510
        // The multiplication adds the four 16-bit sums into the top one; at most 2040, it can't
        // overflow.
        total += (sum * 0x0001000100010001u) >> 48;
    }
    for (; i < n; ++i) total += p[i] >> 7;
    return total;
}

namespace kernels {

// after_cr carries over between calls, so an LF that opens a piece after a CR ended the last one
// adds no second line end. If o and p share a buffer, o must not pass p, or unread input is
// overwritten.
std::uint8_t* convert_portable(LineEnd mode, bool& after_cr, const std::uint8_t* p,
                               const std::uint8_t* end, std::uint8_t* o) {
    while (p < end) {
        const std::uint8_t* stop = next_line_byte(p, end);
        std::size_t run = static_cast<std::size_t>(stop - p);
        if (run) {
            if (o != p) std::memmove(o, p, run);
            o += run;
            // Only a run that isn't empty clears the flag; with an empty one, the CR before may
            // still pair with an LF here.
            after_cr = false;
        }
        p = stop;
        if (p == end) break;
        line_byte(mode, after_cr, p, end, o);
    }
    return o;
}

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
        } else if (!at_end &&
                   (left == 1 || buf[in + 1] == '\r' || digit_values[buf[in + 1]] >= 0)) {
            // Undecided: "=" alone, or with a digit or a CR that the next byte
            // may complete; given back.
            return {out, in};
        } else {
            buf[out++] = '=';
            in += 1;
        }
    }
    return {out, in};
}

namespace portable {

void letters(const ByteMap& map, const LetterMap::Rows&, std::uint8_t* buf, std::size_t n) {
    apply_map_scalar(map, buf, n);
}

Decoded quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    return decode_portable(buf, 0, 0, n, at_end);
}

// The unnamed flag isn't needed, since convert_portable moves runs with memmove; that lets one
// function fill both line end entries of the table.
std::uint8_t* line_ends(LineEnd mode, bool, bool& after_cr, const std::uint8_t* p,
                        const std::uint8_t* end, std::uint8_t* o) {
    return convert_portable(mode, after_cr, p, end, o);
}

} // namespace portable

constexpr Table portable_table = {
    .path = Path::portable,
    .letters = {portable::letters, Path::portable},
    .quoted = {portable::quoted, Path::portable},
    .line_ends = {portable::line_ends, Path::portable},
    .line_ends_crlf = {portable::line_ends, Path::portable},
    .to_utf8 = {to_utf8_portable, Path::portable},
    .from_utf8 = {from_utf8_portable, Path::portable},
    .tally = {tally_portable, Path::portable},
    .utf8_check = {check_utf8_portable, Path::portable},
    .high_count = {count_high_portable, Path::portable},
};
static_assert(runs_within_path(portable_table));

} // namespace kernels

// NoSkip steps over nothing, so the shared loop checks everything itself. A sequence cut by the
// end of p stays under way in s, so the pieces of a text must come in order with the same s.
void check_utf8_portable(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    kernels::check_utf8_bytes(s, p, n, kernels::NoSkip{});
}

} // namespace zebulo
