/*
 * Records a source and a destination standard, then settles on one of four routes for the letters.
 * Two byte standards are folded into one 256-entry map that is applied in place; a route with
 * UTF-8 on one side goes through convert(), which limits the input it takes by the output capacity
 * and reports both counts. The route is fixed when the step is built, so both standards must be
 * recorded before that.
 */
#include "letters.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "counting.hpp"

namespace zebulo {

bool Selection::copy(const Standard& zrodlo) {
    if (xxx_ > 1) return false;
    if (!zrodlo.utf8()) (xxx_ == 0 ? porownanie_ : wymiana_) = *zrodlo.table;
    utf8_[xxx_] = zrodlo.utf8();
    pages_[xxx_] = zrodlo.page;
    ++xxx_;
    return true;
}

bool Selection::copy(const LetterTable& zrodlo) {
    // Matched by address: a table with equal contents stored elsewhere gets no page.
    for (const Standard& s : standards)
        if (s.table == &zrodlo) return copy(s);
    return copy(
        Standard{{}, {}, HelpSection::standards, false, &zrodlo, nullptr, nullptr, -1, nullptr});
}

LetterMap::LetterMap() {
    for (std::size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<std::uint8_t>(c);
}

LetterMap::LetterMap(const LetterTable& from, const LetterTable& to) : LetterMap() {
    first_position_wins(from, [&](std::uint8_t code, std::size_t k) { map_[code] = to[k]; });
    for (std::size_t c = 0; c < map_.size(); ++c)
        if (map_[c] != c) identity_ = false;
    build_rows();
}

void LetterMap::build_rows() {
    rows_.rows = 0;
    for (int h = 0; h < 16; ++h) {
        bool moved = false;
        for (int l = 0; l < 16; ++l) moved |= map_[h * 16 + l] != h * 16 + l;
        if (!moved) continue;
        int i = rows_.rows++;
        rows_.row_nibble[i] = static_cast<std::uint8_t>(h);
        // XOR lets the delta be applied directly: byte 0x41 with image 0x61 stores 0x20, and 0x41
        // ^ 0x20 gives 0x61.
        for (int l = 0; l < 16; ++l)
            rows_.row_delta[i][l] = static_cast<std::uint8_t>(map_[h * 16 + l] ^ (h * 16 + l));
    }
}

void LetterMap::apply(std::uint8_t* buf, std::size_t n) const {
    if (!identity_) map_blocks(map_, rows_, buf, n);
}

LetterStep::Kind LetterStep::route(const Selection& s) {
    const bool from_utf8 = s.source_utf8(), to_utf8 = s.dest_utf8();
    if (s.count() != 2 || (from_utf8 && to_utf8)) return Kind::identity; // no letter changes
    if (!from_utf8 && !to_utf8) return Kind::bytes;
    return to_utf8 ? Kind::to_utf8 : Kind::from_utf8;
}

// kind_ is declared before from_, so it is already set when from_ is built from it. A block of 0
// or 1 still gives room_ 3.
LetterStep::LetterStep(const Selection& s, std::size_t block, Buffer table)
    : kind_(route(s)), to_(s.porownanie(), s.source_page()),
      from_(s.wymiana(), s.dest_page(), kind_ == Kind::from_utf8, std::move(table)),
      room_(3 * (block / 2 ? block / 2 : 1)) {
    if (kind_ == Kind::bytes) {
        map_ = LetterMap(s.porownanie(), s.wymiana());
        if (map_.identity()) kind_ = Kind::identity;
    }
}

std::size_t LetterStep::part(const std::uint8_t* p, std::size_t n, std::size_t capacity) const {
    // With block 1024 and capacity 4096, fits is 1344 and room 1536: 1000 bytes with 200 high ones
    // need at most 1400 and go whole; with 300 the bound is 1600, so 512 are taken.
    const std::size_t fits = capacity > store_ahead ? (capacity - store_ahead) / 3 : 0;
    const std::size_t room = std::min(room_, capacity > store_ahead ? capacity - store_ahead : 0);
    if (n <= fits && 3 * n <= room) return n;
    // Each byte above 127 grows by at most two; most text fits whole.
    if (n <= fits && n + 2 * count_high(p, n) <= room) return n;
    return std::min({n, fits, room / 3});
}

Converted LetterStep::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                              std::size_t capacity, bool last) {
    assert(!in_place() && "the letters are changed where they stand");
    if (kind_ == Kind::to_utf8) {
        const std::size_t k = part(in, n, capacity);
        return {k, to_utf8_blocks(to_, in, k, out)};
    }
    // Out of UTF-8: as many bytes as Utf8Reader::max_output() lets fit.
    static_assert(Utf8Reader::max_output(1) - Utf8Reader::max_output(0) == 2,
                  "two bytes of output a byte of input, on top of what was carried");
    constexpr std::size_t carried = Utf8Reader::max_output(0);
    const std::size_t k = std::min(n, capacity > carried ? (capacity - carried) / 2 : 0);
    // The end is passed on only when this call takes all the input, since bytes left over still
    // follow.
    return {k, reader_.convert(from_, in, k, last && k == n, out)};
}

} // namespace zebulo
