// The types of the tables that tools/make_data.py generates from data/ into
// data.cpp (declared in data.hpp, generated too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zebulo {

inline constexpr std::size_t letter_count = 18;

// What -auto counted on real text in several languages (Polish first; the
// list is bench/corpus.py's): of each language, all its characters and those
// below 128; and in Polish, what stands around each letter (row 18: around
// the other characters above 127): the classes before and after together
// (a to z of either case, other ASCII, above 127: [before * 28 + after]), and
// the case of the ASCII letters there (small, capital, none: [before * 3 +
// after]); and of each language, how often two ASCII characters stand in a
// row ([first * 27 + second], a to z of either case or other ASCII; two of
// the other ASCII are not counted); and in Polish, how often two characters
// above 127 stand in a row, by their kinds ([first * 3 + second]: a Polish
// letter, a box-drawing, block or shade character, another character).
inline constexpr int guess_languages = 8;
struct LetterFrequencies {
    std::uint64_t chars[guess_languages][2];
    std::uint16_t around[letter_count + 1][28 * 28];
    std::uint32_t cases[letter_count + 1][9];
    std::uint32_t ascii[guess_languages][27 * 27];
    std::uint32_t high_pairs[9];
};

// How often the character of each byte 128 to 255 of a one-byte standard's
// page occurs in each language, and how often an ASCII letter follows it.
struct PageFrequencies {
    std::uint32_t seen[guess_languages][128];
    std::uint32_t before_letter[guess_languages][128];
};

namespace data {

// A character's full canonical decomposition (Hangul syllables have none here).
struct Decomposition {
    char32_t cp;
    char32_t to[4]; // 0 after the last
};
// A character's form in ASCII (data/ascii_forms.txt).
struct AsciiForm {
    char32_t cp;
    const char* form;
};
// One plain form of a character (data/plain_forms.txt): plain_form_chars[at,
// at + n). A form is at most twice as long as the character's UTF-8 form.
struct PlainForm {
    char16_t cp;
    std::uint16_t at;
    std::uint8_t n;
};

} // namespace data

} // namespace zebulo
