/*
 * Builds the usage line and the help as character arrays during compilation, and looks up the
 * record an option names. The writing functions are templates over their sink: with Measure they
 * add up a length, with Text they fill an array of that length. Both texts take their options from
 * the records in `standards`, which the lookup walks too, so a changed record shows in all three.
 */
#include "standards.hpp"

namespace zebulo {

namespace {

// A text is written twice at compile time: once to learn its length, once
// into an array of that length.
struct Measure {
    std::size_t size = 0;
    constexpr void operator()(std::string_view s) { size += s.size(); }
};

template <std::size_t N> struct Text {
    std::array<char, N> chars{};
    std::size_t size = 0;
    constexpr void operator()(std::string_view s) {
        // A write past N does not compile in a constant expression, so both passes must write the
        // same characters.
        for (char c : s) chars[size++] = c;
    }
};

// "[-amigapl|-bez|...]": the standards the usage line names.
template <class Out> constexpr void usage_standards(Out& out) {
    out("[");
    bool first = true;
    for (const Standard& s : standards) {
        if (!s.in_usage) continue;
        // The bar goes in front of each name but the first, so a skipped record leaves no doubled
        // or trailing bar.
        if (!first) out("|");
        out(s.option);
        first = false;
    }
    out("]");
}

template <class Out> constexpr void write_usage(Out& out) {
    out("zebulo (-h)|(plik_zrodlowy ");
    usage_standards(out);
    out(" [-MIME] [plik_wynikowy] ");
    usage_standards(out);
    out(" [-LF|-CR|-CRLF])\n");
}

// An option and its description: the option padded to the width of the
// longest, as the help aligns them.
template <class Out> constexpr void help_line(Out& out, std::string_view option) {
    // "-isolatin" has 9 characters and gets no padding; "-mzv" has 4 and gets 5 spaces. A longer
    // option would push its description out of the column, and the 12 spaces that start continued
    // lines are this width plus " - ".
    constexpr std::size_t width = 9;
    out(option);
    for (std::size_t k = option.size(); k < width; ++k) out(" ");
    out(" - ");
}

template <class Out> constexpr void help_section(Out& out, HelpSection section) {
    for (const Standard& s : standards) {
        if (s.section != section) continue;
        help_line(out, s.option);
        out(s.help);
        out("\n");
    }
}

template <class Out> constexpr void write_help(Out& out) {
    out("\nZebulot 1.0 - program do konwersji pomiedzy standardami polskich liter.\n\n"
        "Wywolanie: zebulo plik_zrodlowy [-standard] [-MIME] [plik_wynikowy] [-standard] "
        "[-konieclinii]\n\n"
        "Dostepne standardy:\n");
    help_section(out, HelpSection::standards);
    out("\n");
    help_line(out, "-MIME");
    out("uproszczone dekodowanie MIME.\n"
        "            Kazdy ciag =XX zostaje zamieniony na znak o kodzie XX.\n\n"
        "Konwersja konca linii:\n");
    help_line(out, "-LF");
    out("linia bedzie sie konczyc kodem 10 - Line Feed (UNIX,Amiga)\n");
    help_line(out, "-CR");
    out("linia bedzie sie konczyc kodem 13 - Carriage Return (Macintosh)\n");
    help_line(out, "-CRLF");
    out("linia bedzie zakonczona oboma kodami (PC)\n\n"
        "Dodatkowo:\n");
    help_section(out, HelpSection::additionally);
    help_line(out, "-auto");
    out("standard zrodlowy rozpoznany z tekstu;\n"
        "            samo \"zebulo plik -auto\" wypisuje jego nazwe.\n\n");
}

constexpr std::size_t usage_size = [] {
    Measure m;
    write_usage(m);
    return m.size;
}();
constexpr auto usage_chars = [] {
    Text<usage_size> t;
    write_usage(t);
    return t.chars;
}();

constexpr std::size_t help_size = [] {
    Measure m;
    write_help(m);
    return m.size;
}();
constexpr auto help_chars = [] {
    Text<help_size> t;
    write_help(t);
    return t.chars;
}();

} // namespace

const Standard* find_standard(std::string_view arg) {
    // `standards` holds references, so the pointer returned is to the record itself and stays
    // valid for the whole run.
    for (const Standard& s : standards)
        if (equal_fold(arg, s.option)) return &s;
    return nullptr;
}

std::string_view usage_text() {
    // The array has no terminating zero, so the length must go with the pointer.
    return {usage_chars.data(), usage_chars.size()};
}
std::string_view help_text() {
    return {help_chars.data(), help_chars.size()};
}

} // namespace zebulo
