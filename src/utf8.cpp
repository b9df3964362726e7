#include "utf8.hpp"

#include <cstring>
#include <utility>

#include "kernels.hpp"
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

std::size_t to_utf8_blocks(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
    return kernels::active().to_utf8.run(t, in, n, out);
}

std::size_t from_utf8_blocks(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out) {
    return kernels::active().from_utf8.run(t, in, n, out);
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
