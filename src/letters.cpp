/*
 * Records the chosen source and destination standards, and builds the byte map between two tables
 * with its rows for the block loops. The rows are derived from the finished map, so they are built
 * last.
 */
#include "letters.hpp"

#include <utility>

#include "kernels.hpp"

namespace zebulo {

bool Selection::copy(const Standard& zrodlo) {
    if (!zrodlo.utf8()) return copy(*zrodlo.table);
    // A third standard is refused before anything is changed.
    if (xxx_ > 1) return false;
    utf8_[xxx_++] = true;
    return true;
}

bool Selection::copy(const LetterTable& zrodlo) {
    if (xxx_ > 1) return false;
    (xxx_ == 0 ? porownanie_ : wymiana_) = zrodlo;
    utf8_[xxx_] = false;
    ++xxx_;
    return true;
}

LetterMap::LetterMap() {
    for (std::size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<std::uint8_t>(c);
}

LetterMap::LetterMap(const LetterTable& from, const LetterTable& to) : LetterMap() {
    // Walk the positions backwards so that, where a code stands twice in the
    // source table, the first position is the one left in the map.
    for (std::size_t k = letter_count; k-- > 0;) map_[from[k]] = to[k];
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
        // XOR with 0 keeps a byte, so a row may hold unmoved bytes too: 0xB1 sent to 0xE6 gives
        // row 0xB, delta 0x57 at l = 1.
        for (int l = 0; l < 16; ++l)
            rows_.row_delta[i][l] = static_cast<std::uint8_t>(map_[h * 16 + l] ^ (h * 16 + l));
    }
}

void LetterMap::apply_blocks(std::uint8_t* buf, std::size_t n) const {
    kernels::active().letters.run(map_, rows_, buf, n);
}

} // namespace zebulo
