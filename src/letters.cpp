#include "letters.hpp"

#include <utility>

#include "kernels.hpp"

namespace zebulo {

namespace {

constexpr LetterTable table(const char (&codes)[19]) {
    LetterTable t{};
    for (std::size_t i = 0; i < letter_count; ++i) t[i] = static_cast<std::uint8_t>(codes[i]);
    return t;
}

} // namespace

// Each table's codes in position order, one column per letter:
//         a   c   e   l   n   o   s   z.  z'  A   C   E   L   N   O   S   Z.  Z'
const LetterTable amigapl_zn =
    table("\xE2\xEA\xEB\xEE\xEF\xF3\xF4\xFB\xFA\xC2\xCA\xCB\xCE\xCF\xD3\xD4\xDB\xDA");
const LetterTable bezogonkow_zn = table("acelnoszzACELNOSZZ");
const LetterTable isolatin_zn =
    table("\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC");
const LetterTable latin2_zn =
    table("\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D");
const LetterTable mac_zn =
    table("\x88\x8D\xAB\xB8\xC4\x97\xE6\xFD\x90\x84\x8C\xA2\xFC\xC1\xEE\xE5\xFB\x8F");
const LetterTable mzv_zn =
    table("\x86\x8D\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable fidomzv_zn =
    table("\x86\x87\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable win_zn =
    table("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F");
const LetterTable kwu_zn =
    table("\xE6\xE7\xEA\xEE\xF1\xF3\xF5\xFE\xFB\xC6\xC7\xCA\xCE\xD1\xD3\xD5\xDE\xDB");

const std::array<Utf8Code, 18> utf8_zn = {{
    {0xC4, 0x85},
    {0xC4, 0x87},
    {0xC4, 0x99},
    {0xC5, 0x82},
    {0xC5, 0x84},
    {0xC3, 0xB3},
    {0xC5, 0x9B},
    {0xC5, 0xBC},
    {0xC5, 0xBA},
    {0xC4, 0x84},
    {0xC4, 0x86},
    {0xC4, 0x98},
    {0xC5, 0x81},
    {0xC5, 0x83},
    {0xC3, 0x93},
    {0xC5, 0x9A},
    {0xC5, 0xBB},
    {0xC5, 0xB9},
}};

const std::array<Standard, 10> standards = {{
    {"-amigapl", &amigapl_zn},
    {"-bez", &bezogonkow_zn},
    {"-fidomzv", &fidomzv_zn},
    {"-isolatin", &isolatin_zn},
    {"-latin2", &latin2_zn},
    {"-mac", &mac_zn},
    {"-mzv", &mzv_zn},
    {"-win", &win_zn},
    {"-kwu", &kwu_zn},
    {"-utf8", nullptr},
}};

bool Selection::copy(const Standard& zrodlo) {
    if (xxx_ > 1) return false;
    if (!zrodlo.utf8()) (xxx_ == 0 ? porownanie_ : wymiana_) = *zrodlo.table;
    utf8_[xxx_] = zrodlo.utf8();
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
        for (int l = 0; l < 16; ++l)
            rows_.row_delta[i][l] = static_cast<std::uint8_t>(map_[h * 16 + l] ^ (h * 16 + l));
    }
}

void LetterMap::apply_blocks(std::uint8_t* buf, std::size_t n) const {
    kernels::active().letters.run(map_, rows_, buf, n);
}

} // namespace zebulo
