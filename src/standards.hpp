// The ten standards of the 18 Polish letters, one record each: nine of one
// byte per letter and UTF-8. A record is the only place that names its
// standard; the command line's lookup, the usage line, the help, the letter
// selection and the candidates of -auto are all derived from the records.
//
// Adding a standard: its letter table (letter_tables.hpp), here its record and its place in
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
#include "letter_tables.hpp"

namespace zebulo {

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
