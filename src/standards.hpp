// The ten standards of the 18 Polish letters, one record each: nine of one
// byte per letter and UTF-8. A record is the only place that names its
// standard; the command line's lookup, the usage line, the help, the letter
// selection and the candidates of -auto are all derived from the records.
//
// Adding a standard: here, its letter table, its record and its place in
// `standards`; where it has a code page, data/pages/NAME.txt and its
// declaration under `data` below; where -auto considers it, its place in the tie order and, for
// a one-byte standard, its page in bench/corpus.py and the counts of it
// (data/frequencies/NAME.txt, written by bench/accuracy.py train) with its declaration under `data`
// below, then python3 tools/make_data.py. Outside the program: its row in the test model
// (tests/support/model.hpp, with the model's copy of the usage line and the
// help), the bash completion, tests/fuzz/arguments.dict, the README and the
// man page. The tests fail until the model, the completion and the
// dictionary know it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "data.hpp"

namespace zebulo {

// A letter table: the codes of the 18 letters in the fixed position order
// a, c, e, l, n, o, s, z-dot, z-acute, then the capitals in the same order.
// No table holds 0, CR or LF.
using LetterTable = std::array<std::uint8_t, letter_count>;

// The UTF-8 form of a letter: two bytes.
using Utf8Code = std::array<std::uint8_t, 2>;
using Utf8Table = std::array<Utf8Code, letter_count>;

// Where the help lists a standard.
enum class HelpSection {
    standards,   // "Dostepne standardy:", before -MIME and the line ends
    additionally // "Dodatkowo:", before -auto
};

struct Standard {
    std::string_view option; // as the help spells it, e.g. "-isolatin"
    std::string_view help;   // its help line after the option and " - "
    HelpSection section;
    bool in_usage;                  // the usage line names it
    const LetterTable* table;       // its codes; none for UTF-8
    const Utf8Table* pairs;         // UTF-8's codes; none for a byte standard
    const char32_t* page;           // the characters of bytes 128 to 255; none for -bez and UTF-8
    int auto_rank;                  // its place in the order that breaks ties of -auto
                                    // (0 first); -1: -auto never answers it
    const PageFrequencies* trained; // how -auto counted its page (every candidate but UTF-8)

    constexpr bool utf8() const { return table == nullptr; }
    constexpr bool auto_candidate() const { return auto_rank >= 0; }
};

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

namespace standard {

using enum HelpSection;

// clang-format off
//                             option       help line                                    section       usage  table           pairs     page                 rank  trained
inline constexpr Standard amigapl {"-amigapl",  "format AmigaPL stosowany na Amidze",        standards,    true,  &amigapl_zn,    nullptr,  data::amigapl_page,  7,    &data::amigapl_frequencies};
inline constexpr Standard bez     {"-bez",      "bez polskich znakow",                       standards,    true,  &bezogonkow_zn, nullptr,  nullptr,             -1,   nullptr};
inline constexpr Standard fidomzv {"-fidomzv",  "FIDO Mazovia",                              standards,    true,  &fidomzv_zn,    nullptr,  data::fidomzv_page,  5,    &data::fidomzv_frequencies};
inline constexpr Standard isolatin{"-isolatin", "ISO Latin 2",                               standards,    true,  &isolatin_zn,   nullptr,  data::isolatin_page, 1,    &data::isolatin_frequencies};
inline constexpr Standard latin2  {"-latin2",   "normalny Latin 2",                          standards,    true,  &latin2_zn,     nullptr,  data::latin2_page,   3,    &data::latin2_frequencies};
inline constexpr Standard mac     {"-mac",      "standard Macintosha",                       standards,    true,  &mac_zn,        nullptr,  data::mac_page,      6,    &data::mac_frequencies};
inline constexpr Standard mzv     {"-mzv",      "standard Mazovii",                          standards,    true,  &mzv_zn,        nullptr,  data::mzv_page,      4,    &data::mzv_frequencies};
inline constexpr Standard win     {"-win",      "standard uzywany w systemie Windows",       standards,    true,  &win_zn,        nullptr,  data::win_page,      2,    &data::win_frequencies};
inline constexpr Standard kwu     {"-kwu",      "stary format Amigowy ks. Tombeli",          standards,    true,  &kwu_zn,        nullptr,  data::kwu_page,      8,    &data::kwu_frequencies};
inline constexpr Standard utf8    {"-utf8",     "Unicode UTF-8",                             additionally, false, nullptr,        &utf8_zn, nullptr,             0,    nullptr};
// clang-format on

} // namespace standard

// Every standard, in the order of the help.
inline constexpr std::array standards = {
    std::cref(standard::amigapl),  std::cref(standard::bez),    std::cref(standard::fidomzv),
    std::cref(standard::isolatin), std::cref(standard::latin2), std::cref(standard::mac),
    std::cref(standard::mzv),      std::cref(standard::win),    std::cref(standard::kwu),
    std::cref(standard::utf8)};

// Whether two words are equal but for ASCII letter case: how options are
// compared (and, where the build folds them, file names).
constexpr bool equal_fold(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The standard an option names, ignoring ASCII letter case; none for any other word.
const Standard* find_standard(std::string_view arg);

// The usage line and the help, derived from the records at compile time.
std::string_view usage_text();
std::string_view help_text();

} // namespace zebulo
