#include "letters.hpp"

namespace zebulo {

namespace {

constexpr LetterTable table(const char (&codes)[19]) {
    LetterTable t{};
    for (std::size_t i = 0; i < letter_count; ++i) t[i] = static_cast<std::uint8_t>(codes[i]);
    return t;
}

} // namespace

//                                  a   c   e   l   n   o   s   z.  z'  A   C   E   L   N   O   S   Z.  Z'
const LetterTable amigapl_zn = table("\xE2\xEA\xEB\xEE\xEF\xF3\xF4\xFB\xFA\xC2\xCA\xCB\xCE\xCF\xD3\xD4\xDB\xDA");
const LetterTable bezogonkow_zn = table("acelnoszzACELNOSZZ");
const LetterTable isolatin_zn = table("\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC");
const LetterTable latin2_zn = table("\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D");
const LetterTable mac_zn = table("\x88\x8D\xAB\xB8\xC4\x97\xE6\xFD\x90\x84\x8C\xA2\xFC\xC1\xEE\xE5\xFB\x8F");
const LetterTable mzv_zn = table("\x86\x8D\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable fidomzv_zn = table("\x86\x87\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable win_zn = table("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F");
const LetterTable kwu_zn = table("\xE6\xE7\xEA\xEE\xF1\xF3\xF5\xFE\xFB\xC6\xC7\xCA\xCE\xD1\xD3\xD5\xDE\xDB");

const std::array<Standard, 9> standards = {{
    {"-amigapl", &amigapl_zn},
    {"-bez", &bezogonkow_zn},
    {"-fidomzv", &fidomzv_zn},
    {"-isolatin", &isolatin_zn},
    {"-latin2", &latin2_zn},
    {"-mac", &mac_zn},
    {"-mzv", &mzv_zn},
    {"-win", &win_zn},
    {"-kwu", &kwu_zn},
}};

bool Selection::copy(const LetterTable& zrodlo) {
    if (xxx_ == 0) {
        porownanie_ = zrodlo;
    } else if (xxx_ == 1) {
        wymiana_ = zrodlo;
    } else {
        return false;
    }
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
}

} // namespace zebulo
