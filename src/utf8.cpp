#include "utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace zebulo {

namespace {

// The UTF-8 form of c (below U+10000), its first byte lowest, its length in
// the top byte.
std::uint32_t encode(char32_t c) {
    if (c < 0x80) return 1u << 24 | c;
    if (c < 0x800) return 2u << 24 | (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    return 3u << 24 | (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
}

// The first entry of a table sorted by code point whose code point is c, or
// nullptr: the decompositions, the ASCII forms and the plain forms.
template <class Entry> const Entry* find_char(const Entry* table, std::size_t n, char32_t c) {
    const Entry* end = table + n;
    const Entry* f =
        std::lower_bound(table, end, c, [](const Entry& x, char32_t y) { return x.cp < y; });
    return f != end && f->cp == c ? f : nullptr;
}

// The control characters (C0 with the line ends and the tab, DEL, C1): no
// combining mark joins one, so one is written as soon as it is read, and a
// mark after it has no character before it. (Unicode's grapheme rules keep
// marks off the format characters and U+2028, U+2029 too; those still wait,
// so that the soft hyphen and the zero-width characters are left out with
// their marks as before. No character of the general category Cc is ever
// added.)
inline bool takes_no_marks(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

inline bool is_mark(char32_t c) {
    if (c < 0x300) return false;
    if (c < 0x10000)
        return data::mark_bits[data::mark_block[c >> 8]][(c & 0xFF) >> 6] >> (c & 63) & 1;
    const auto* end = data::mark_ranges + data::mark_range_count;
    const auto* r =
        std::upper_bound(data::mark_ranges, end, c,
                         [](char32_t x, const char32_t(&range)[2]) { return x < range[0]; });
    return r != data::mark_ranges && c <= (*(r - 1))[1];
}

} // namespace

ToUtf8::ToUtf8(const LetterTable& from, const char32_t* page) : whole_page(page != nullptr) {
    for (std::size_t c = 0; c < 256; ++c)
        form[c] = page && c >= 0x80 ? encode(page[c - 0x80]) : 1u << 24 | c; // itself
    first_position_wins(from, [&](std::uint8_t code, std::size_t k) {
        form[code] = encode(letter_char(k));
        letter[code] = static_cast<std::uint8_t>(1 + k);
        lead_of[1 + k] = utf8_zn[k][0];
        trail_of[1 + k] = utf8_zn[k][1];
    });
    int last_row = -1;
    for (int h = 15; h >= 0; --h)
        for (int l = 0; l < 16; ++l)
            if (letter[h * 16 + l]) first_row = h, last_row = std::max(last_row, h);
    rows = last_row + 1 - first_row;
    std::uint8_t before[16] = {}; // the forms of the row below
    for (int i = 0; i < rows; ++i)
        for (int l = 0; l < 16; ++l) {
            std::size_t c = static_cast<std::size_t>((first_row + i) * 16 + l);
            std::uint32_t f = form[c];
            std::uint8_t one =
                letter[c] ? static_cast<std::uint8_t>(((f & 0xFF) - 0xC2) << 6 | (f >> 8 & 0x3F))
                          : 0;
            row_form[i][l] = one ^ before[l];
            before[l] = one;
        }
    std::uint8_t lead = 0;
    bool one_lead = true;
    for (std::size_t c = 0x80; c < 0x100; ++c) {
        const std::uint32_t f = form[c];
        std::uint8_t b[3] = {static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(f >> 8),
                             static_cast<std::uint8_t>(f >> 16)};
        std::uint8_t& first = page_form[0][(c - 0x80) >> 4][c & 15];
        std::uint8_t& last = page_form[1][(c - 0x80) >> 4][c & 15];
        if (f >> 24 == 3) {
            one_lead &= !lead || lead == b[0];
            lead = b[0];
            first = b[1], last = b[2];
        } else {
            first = b[0], last = f >> 24 == 2 ? b[1] : 0;
        }
    }
    page_lead = !one_lead ? 0 : lead ? lead : 0xE0;
    // Rows 7, 6, ... 0 by their differences (see page_form).
    for (auto& plane : page_form)
        for (int j = 0; j < 7; ++j)
            for (int l = 0; l < 16; ++l) plane[j][l] ^= plane[j + 1][l];
    for (auto& plane : page_form) std::reverse(std::begin(plane), std::end(plane));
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
    std::uint8_t& v = blocks_[block][c & 0xFF];
    if (!v) v = b; // the first byte holding a character keeps it
    const data::Decomposition* d = find_char(data::decompositions, data::decomposition_count, c);
    if (!d) return;
    Composed& e = composed_[composed_n_++];
    for (e.n = 0; e.n < 4 && d->to[e.n]; ++e.n) e.seq[e.n] = d->to[e.n];
    e.byte = b;
}

FromUtf8::FromUtf8(const LetterTable& to, const char32_t* page, bool loops, Buffer table)
    : direct_(!loops  ? Buffer()
              : table ? std::move(table)
                      : allocate_buffer(table_bytes)) {
    if (direct_) std::memset(direct_.get(), 0, table_bytes);
    for (std::size_t k = 0; k < letter_count; ++k) {
        std::uint8_t lead = utf8_zn[k][0], trail = utf8_zn[k][1];
        code[(lead - 0xC3) * 64 + (trail & 0x3F)] = to[k];
        put(letter_char(k), to[k]);
        unsigned s = slot(trail, lead_offsets[lead - 0xC3]);
        slot_trail[s] = trail;
        slot_code[s] = to[k];
    }
    for (std::size_t l = 0; l < 3; ++l) slot_offset[13 + l] = lead_offsets[l];
    // An empty slot's trail: a byte that no lead puts there.
    for (unsigned s = 0; s < 32; ++s) {
        if (slot_code[s]) continue;
        for (unsigned t = 0; t < 256; ++t) {
            bool elsewhere = true;
            for (std::uint8_t o : lead_offsets)
                elsewhere = elsewhere && slot(static_cast<std::uint8_t>(t), o) != s;
            if (elsewhere) {
                slot_trail[s] = static_cast<std::uint8_t>(t);
                break;
            }
        }
    }
    if (page)
        for (std::size_t b = 0x80; b < 0x100; ++b)
            put(page[b - 0x80], static_cast<std::uint8_t>(b));
    // The same blocks without the combining marks and ASCII.
    for (std::size_t h = 0; direct_ && h < 256; ++h) {
        int b = block_of_[h];
        if (!b) continue;
        for (std::size_t l = 0; l < 256; ++l) {
            char32_t c = static_cast<char32_t>(h << 8 | l);
            if (c >= 0x80 && !is_mark(c)) direct_[c] = blocks_[b][l];
        }
    }
}

int FromUtf8::composed(const char32_t* s, std::size_t n) const {
    for (std::size_t i = 0; i < composed_n_; ++i) {
        const Composed& e = composed_[i];
        if (e.n == n && std::equal(s, s + n, e.seq)) return e.byte;
    }
    return -1;
}

namespace {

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

// Characters that a byte standard without them leaves out: the soft hyphen,
// the zero-width ones, the byte-order mark.
bool left_out(char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

const char* ascii_form(char32_t c) {
    const data::AsciiForm* f = find_char(data::ascii_forms, data::ascii_form_count, c);
    return f ? f->form : nullptr;
}

// The full canonical decomposition of c into s (at most 4), returning its length.
std::size_t decompose(char32_t c, char32_t* s) {
    const data::Decomposition* d = find_char(data::decompositions, data::decomposition_count, c);
    if (!d) return s[0] = c, 1;
    std::size_t n = 0;
    while (n < 4 && d->to[n]) s[n] = d->to[n], ++n;
    return n;
}

// Whether c is a mark that changes what the character before it says.
bool is_meaning_mark(char32_t c) {
    return std::binary_search(data::meaning_marks, data::meaning_marks + data::meaning_mark_count,
                              c);
}

// The character whose canonical decomposition is s[0, n) and holds a mark
// that changes its meaning, or 0.
char32_t marked_char(const char32_t* s, std::size_t n) {
    for (std::size_t i = 0; i < data::marked_count; ++i) {
        const data::Decomposition& d = data::marked[i];
        std::size_t k = 0;
        while (k < 4 && d.to[k] && k < n && d.to[k] == s[k]) ++k;
        if (k == n && (k == 4 || !d.to[k])) return d.cp;
    }
    return 0;
}

// Writes a form of c that the destination can write whole: its ASCII form,
// else the first of its plain forms whose every character the destination
// has. Returns whether one was written.
bool plain_form(const FromUtf8& t, char32_t c, std::uint8_t*& o) {
    if (const char* form = ascii_form(c)) {
        while (*form) *o++ = static_cast<std::uint8_t>(*form++);
        return true;
    }
    if (c > 0xFFFF) return false;
    const data::PlainForm* end = data::plain_forms + data::plain_form_count;
    const data::PlainForm* f = find_char(data::plain_forms, data::plain_form_count, c);
    for (; f && f != end && f->cp == c; ++f) {
        const char16_t* form = data::plain_form_chars + f->at;
        std::size_t k = 0;
        while (k < f->n && t.byte(form[k]) >= 0) ++k;
        if (k < f->n) continue;
        for (k = 0; k < f->n; ++k) *o++ = static_cast<std::uint8_t>(t.byte(form[k]));
        return true;
    }
    return false;
}

} // namespace

// A character and the combining marks after it: the destination's byte for
// the whole, else for the character with the fewest marks taken off the end
// of its decomposition (the marks taken off are left out), else nothing for
// the characters left out, else a plain form (its ASCII form, or one of
// data/plain_forms.txt that the destination can write), of the character or
// else of the first character of its decomposition, else '?'. A mark that
// changes what the character says (data/meaning.txt) is never taken off:
// the character the marks up to it make is written, or its plain form, or '?'.
// Marks with no character before them are left out, unless one of them is
// such a mark: then '?'; after a control (which no mark belongs to), the
// control and '?'.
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
    meaning_over_ = false;
}

void Utf8Reader::resolve(const FromUtf8& t, std::uint8_t*& o) {
    char32_t s[4 + max_marks] = {};
    std::size_t n = decompose(base_, s);
    for (int k = 0; k < marks_n_; ++k) s[n++] = marks_[k];
    // The shortest part of s that keeps every mark that changes its meaning.
    std::size_t keep = 1;
    for (std::size_t k = 0; k < n; ++k)
        if (is_meaning_mark(s[k])) keep = k + 1;
    const bool meaning = keep > 1 || meaning_over_ || is_meaning_mark(s[0]);
    if (is_mark(s[0])) {
        if (meaning) *o++ = '?', ++lost_;
        return;
    }
    if (meaning && (s[0] < 0x20 || (s[0] >= 0x7F && s[0] < 0xA0))) {
        // No mark belongs to a control (a line end): it is written, and the
        // marks after it are as marks after no character.
        int b = t.byte(s[0]);
        *o++ = static_cast<std::uint8_t>(b >= 0 ? b : '?');
        *o++ = '?';
        lost_ += b >= 0 ? 1 : 2;
        return;
    }
    for (std::size_t k = n; k >= keep && !meaning_over_; --k) {
        int b = k == 1 ? t.byte(s[0]) : t.composed(s, k);
        if (b >= 0) {
            *o++ = static_cast<std::uint8_t>(b);
            return;
        }
    }
    if (meaning) {
        for (std::size_t k = n; k >= keep && !meaning_over_; --k) {
            char32_t c = marked_char(s, k);
            if (c && plain_form(t, c, o)) return;
        }
        *o++ = '?';
        ++lost_;
        return;
    }
    if (left_out(base_) || plain_form(t, base_, o) || (s[0] != base_ && plain_form(t, s[0], o)))
        return;
    *o++ = '?';
    ++lost_;
}

inline void Utf8Reader::take(const FromUtf8& t, char32_t c, std::uint8_t*& o) {
    if (is_mark(c)) {
        if (open_ && marks_n_ < max_marks) {
            marks_[marks_n_++] = c;
            return;
        }
        if (open_ || after_) { // left over after its character was written
            if (is_meaning_mark(c)) {
                // One that changes what that character says is not: the
                // character waiting becomes '?', one written is followed by it.
                if (open_) {
                    meaning_over_ = true;
                } else {
                    *o++ = '?';
                    ++lost_;
                }
            }
            return;
        }
        // A mark with no character before it stands for itself.
    }
    flush(t, o);
    open_ = true;
    after_ = true;
    base_ = c;
    marks_n_ = 0;
    if (takes_no_marks(c)) {
        flush(t, o);
        after_ = false;
    }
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
        char32_t c;
        if (i >= fast_from && (b < 0x80 || (b >= 0xC2 && b < 0xF0)) &&
            (b < 0xCC || !open_ || (sequence(in + i, n - i, c) > 0 && !is_mark(c)))) {
            // ASCII and the characters the destination has, for as long as
            // they last: none of them is a combining mark (none is below
            // U+0300, whose lead is CC), so the character before is complete.
            flush(t, o);
            std::size_t written;
            std::size_t used = from_utf8_blocks(t, in + i, n - i, o, written);
            fast_from = i + used + 64;
            if (used) {
                // The last of them waits for marks that may follow, unless
                // it is a control.
                std::size_t last = i + used - 1;
                while ((in[last] & 0xC0) == 0x80) --last;
                sequence(in + last, i + used - last, base_);
                i += used;
                open_ = after_ = !takes_no_marks(base_);
                o += written - (open_ ? 1 : 0);
                marks_n_ = 0;
                continue;
            }
        }
        int length = sequence(in + i, n - i, c);
        if (length == 0 && !at_end) {
            // A lead below CC begins a character below U+0300, never a mark:
            // the character before it is complete.
            if (b < 0xCC) flush(t, o);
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

} // namespace zebulo
