// The letter tables: the codes of the 18 Polish letters in each byte standard
// and in UTF-8, in one fixed position order, and what is derived from them
// alone. Below the standards' records and the generated data, which checks
// each code page against its table as it compiles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "data_types.hpp"

namespace zebulo {

// A letter table: the codes of the 18 letters in the fixed position order
// a, c, e, l, n, o, s, z-dot, z-acute, then the capitals in the same order.
// No table holds 0, CR or LF.
using LetterTable = std::array<std::uint8_t, letter_count>;

// The UTF-8 form of a letter: two bytes.
using Utf8Code = std::array<std::uint8_t, 2>;
using Utf8Table = std::array<Utf8Code, letter_count>;

constexpr LetterTable letter_table(const char (&codes)[letter_count + 1]) {
    LetterTable t{};
    for (std::size_t i = 0; i < letter_count; ++i) t[i] = static_cast<std::uint8_t>(codes[i]);
    return t;
}

// Each table's codes in position order, one column per letter:
//                a   c   e   l   n   o   s   z.  z'  A   C   E   L   N   O   S   Z.  Z'
inline constexpr LetterTable amigapl_zn =
    letter_table("\xE2\xEA\xEB\xEE\xEF\xF3\xF4\xFB\xFA\xC2\xCA\xCB\xCE\xCF\xD3\xD4\xDB\xDA");
inline constexpr LetterTable bezogonkow_zn = letter_table("acelnoszzACELNOSZZ");
inline constexpr LetterTable fidomzv_zn =
    letter_table("\x86\x87\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
inline constexpr LetterTable isolatin_zn =
    letter_table("\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC");
inline constexpr LetterTable latin2_zn =
    letter_table("\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D");
inline constexpr LetterTable mac_zn =
    letter_table("\x88\x8D\xAB\xB8\xC4\x97\xE6\xFD\x90\x84\x8C\xA2\xFC\xC1\xEE\xE5\xFB\x8F");
inline constexpr LetterTable mzv_zn =
    letter_table("\x86\x8D\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
inline constexpr LetterTable win_zn =
    letter_table("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F");
inline constexpr LetterTable kwu_zn =
    letter_table("\xE6\xE7\xEA\xEE\xF1\xF3\xF5\xFE\xFB\xC6\xC7\xCA\xCE\xD1\xD3\xD5\xDE\xDB");

// U+0105, U+0107, U+0119, U+0142, U+0144, U+00F3, U+015B, U+017C, U+017A, and
// the capitals U+0104, U+0106, U+0118, U+0141, U+0143, U+00D3, U+015A, U+017B,
// U+0179, each as 110xxxxx 10xxxxxx.
inline constexpr Utf8Table utf8_zn = {{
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

// The character of the letter at position k.
constexpr char32_t letter_char(std::size_t k) {
    return static_cast<char32_t>((utf8_zn[k][0] & 0x1F) << 6 | (utf8_zn[k][1] & 0x3F));
}

// Visits the positions of a letter table from the last to the first, as
// f(code, k): what f records by code is then that of the first position
// holding the code, where a code stands twice (z in -bez, for z-dot and
// z-acute).
template <class F> constexpr void first_position_wins(const LetterTable& table, F&& f) {
    for (std::size_t k = letter_count; k-- > 0;) f(table[k], k);
}

// Whether a code page holds each letter of a table at the letter's code (the
// data's check, made where the pages are defined).
constexpr bool page_holds_letters(const char32_t (&page)[128], const LetterTable& table) {
    for (std::size_t k = 0; k < letter_count; ++k)
        if (table[k] < 0x80 || page[table[k] - 0x80] != letter_char(k)) return false;
    return true;
}

} // namespace zebulo
