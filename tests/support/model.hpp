// An independent statement of what the program does, for the tests and the
// fuzz targets. It shares nothing with src/: its own copy of the letter codes
// (one entry per standard), of the message texts, and of the rules, written the
// plain way: a reader that keeps a stack of bytes given back, the line-end rule
// on the previous character, and a scan for the first letter whose code stands
// in the text. Conversions are named by the option words of the command line,
// e.g. convert({"-win", "-latin2", "-CRLF"}, text).
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zebulo::model {

using Options = std::vector<std::string>;

// A standard: its option word and the code of each of the 18 letters in the
// position order a, c, e, l, n, o, s, z-dot, z-acute, then the capitals in the
// same order. A code is a byte string, so that a standard may spell a letter
// in more than one byte; the scan below takes any length.
struct Standard {
    std::string_view option;
    std::array<std::string_view, 18> letters;
};

// The standards. A new standard is one more entry here, at the end: the fuzz
// corpus names standards by their place in this list.
inline constexpr Standard standards[] = {
    {"-amigapl",
     {"\xE2", "\xEA", "\xEB", "\xEE", "\xEF", "\xF3", "\xF4", "\xFB", "\xFA", "\xC2", "\xCA",
      "\xCB", "\xCE", "\xCF", "\xD3", "\xD4", "\xDB", "\xDA"}},
    {"-bez",
     {"a", "c", "e", "l", "n", "o", "s", "z", "z", "A", "C", "E", "L", "N", "O", "S", "Z", "Z"}},
    {"-isolatin",
     {"\xB1", "\xE6", "\xEA", "\xB3", "\xF1", "\xF3", "\xB6", "\xBF", "\xBC", "\xA1", "\xC6",
      "\xCA", "\xA3", "\xD1", "\xD3", "\xA6", "\xAF", "\xAC"}},
    {"-latin2",
     {"\xA5", "\x86", "\xA9", "\x88", "\xE4", "\xA2", "\x98", "\xBE", "\xAB", "\xA4", "\x8F",
      "\xA8", "\x9D", "\xE3", "\xE0", "\x97", "\xBD", "\x8D"}},
    {"-mac",
     {"\x88", "\x8D", "\xAB", "\xB8", "\xC4", "\x97", "\xE6", "\xFD", "\x90", "\x84", "\x8C",
      "\xA2", "\xFC", "\xC1", "\xEE", "\xE5", "\xFB", "\x8F"}},
    {"-mzv",
     {"\x86", "\x8D", "\x91", "\x92", "\xA4", "\xA2", "\x9E", "\xA7", "\xA6", "\x8F", "\x95",
      "\x90", "\x9C", "\xA5", "\xA3", "\x98", "\xA1", "\xA0"}},
    {"-fidomzv",
     {"\x86", "\x87", "\x91", "\x92", "\xA4", "\xA2", "\x9E", "\xA7", "\xA6", "\x8F", "\x95",
      "\x90", "\x9C", "\xA5", "\xA3", "\x98", "\xA1", "\xA0"}},
    {"-win",
     {"\xB9", "\xE6", "\xEA", "\xB3", "\xF1", "\xF3", "\x9C", "\xBF", "\x9F", "\xA5", "\xC6",
      "\xCA", "\xA3", "\xD1", "\xD3", "\x8C", "\xAF", "\x8F"}},
    {"-kwu",
     {"\xE6", "\xE7", "\xEA", "\xEE", "\xF1", "\xF3", "\xF5", "\xFE", "\xFB", "\xC6", "\xC7",
      "\xCA", "\xCE", "\xD1", "\xD3", "\xD5", "\xDE", "\xDB"}},
    // UTF-8: U+0105, U+0107, U+0119, U+0142, U+0144, U+00F3, U+015B, U+017C,
    // U+017A, U+0104, U+0106, U+0118, U+0141, U+0143, U+00D3, U+015A, U+017B,
    // U+0179, each as 110xxxxx 10xxxxxx.
    {"-utf8",
     {"\xC4\x85", "\xC4\x87", "\xC4\x99", "\xC5\x82", "\xC5\x84", "\xC3\xB3", "\xC5\x9B",
      "\xC5\xBC", "\xC5\xBA", "\xC4\x84", "\xC4\x86", "\xC4\x98", "\xC5\x81", "\xC5\x83",
      "\xC3\x93", "\xC5\x9A", "\xC5\xBB", "\xC5\xB9"}},
};
inline constexpr std::size_t standard_count = std::size(standards);

// Whether `arg` is `option`, ignoring ASCII letter case only.
inline bool same_option(std::string_view arg, std::string_view option) {
    auto up = [](unsigned char b) { return b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b; };
    if (arg.size() != option.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i)
        if (up(static_cast<unsigned char>(arg[i])) != up(static_cast<unsigned char>(option[i])))
            return false;
    return true;
}

// The standard an option word names, or nullptr.
inline const Standard* find_standard(std::string_view word) {
    for (const Standard& s : standards)
        if (same_option(word, s.option)) return &s;
    return nullptr;
}

inline constexpr std::string_view line_end_options[] = {"-LF", "-CR", "-CRLF"};

// What a set of option words asks for.
struct Choice {
    bool mime = false;
    std::string line_end;           // "" (line ends kept), "-LF", "-CR" or "-CRLF"
    const Standard* from = nullptr; // both set, or neither
    const Standard* to = nullptr;
};

// Reads option words as the command line does; std::invalid_argument for a
// word that is no option, "-MIME" twice, or one or more than two standards.
inline Choice choose(const Options& options) {
    Choice c;
    std::vector<const Standard*> named;
    int mimes = 0;
    for (const std::string& word : options) {
        bool known = false;
        if (same_option(word, "-MIME")) ++mimes, known = true;
        for (std::string_view e : line_end_options)
            if (same_option(word, e)) c.line_end = e, known = true;
        if (const Standard* s = find_standard(word)) named.push_back(s), known = true;
        if (!known) throw std::invalid_argument("not an option: " + word);
    }
    if (mimes > 1) throw std::invalid_argument("-MIME twice");
    if (named.size() == 1 || named.size() > 2)
        throw std::invalid_argument("name two standards or none");
    c.mime = mimes == 1;
    if (named.size() == 2) c.from = named[0], c.to = named[1];
    return c;
}

// "=XX" decoding: "=" and two hexadecimal digits give that byte; "=" LF and
// "=" CR LF give nothing; any other "=" stays, and the bytes after it are read
// again.
inline std::string decode_quoted(const std::string& input) {
    std::size_t next = 0;
    std::vector<int> given_back; // the byte to read next is at the back
    auto read = [&]() -> int {
        if (!given_back.empty()) {
            int b = given_back.back();
            given_back.pop_back();
            return b;
        }
        if (next == input.size()) return -1;
        return static_cast<unsigned char>(input[next++]);
    };
    auto digit = [](int b) -> int {
        const char* digits = "0123456789ABCDEF";
        for (int v = 0; v < 16; ++v)
            if (b == digits[v] || (v >= 10 && b == digits[v] + ('a' - 'A'))) return v;
        return -1;
    };
    std::string out;
    for (int b; (b = read()) != -1;) {
        if (b != '=') {
            out += static_cast<char>(b);
            continue;
        }
        int z1 = read();
        if (z1 == -1) {
            out += '=';
            continue;
        }
        if (z1 == '\n') continue; // soft line break
        int z2 = read();
        if (z2 == -1) {
            given_back.push_back(z1);
            out += '=';
            continue;
        }
        if (z1 == '\r' && z2 == '\n') continue; // soft line break
        if (digit(z1) >= 0 && digit(z2) >= 0) {
            out += static_cast<char>(digit(z1) * 16 + digit(z2));
            continue;
        }
        given_back.push_back(z2); // z1 is read first again
        given_back.push_back(z1);
        out += '=';
    }
    return out;
}

// Every CR, every LF not after a CR, is one line end, written as `end`.
inline std::string rewrite_line_ends(const std::string& text, std::string_view end) {
    std::string out;
    char previous = 0;
    for (char ch : text) {
        if (ch == '\r' || ch == '\n') {
            if (!(ch == '\n' && previous == '\r')) out += end;
        } else {
            out += ch;
        }
        previous = ch;
    }
    return out;
}

// At each place in the text, the first letter whose source code stands there
// is replaced by its destination code; other bytes pass one by one.
inline std::string substitute(const std::string& text, const Standard& from, const Standard& to) {
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t k = 0;
        while (k < from.letters.size() && !rest.starts_with(from.letters[k])) ++k;
        if (k == from.letters.size()) {
            out += rest.front();
            rest.remove_prefix(1);
        } else {
            out += to.letters[k];
            rest.remove_prefix(from.letters[k].size());
        }
    }
    return out;
}

// The UTF-8 byte-order mark, which a text out of UTF-8 into another standard
// loses at its very start.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// What the program writes for `input` with these options: decoding, then the
// line ends, then the letters.
inline std::string convert(const Options& options, const std::string& input) {
    Choice c = choose(options);
    std::string text = c.mime ? decode_quoted(input) : input;
    if (c.line_end == "-LF") text = rewrite_line_ends(text, "\n");
    if (c.line_end == "-CR") text = rewrite_line_ends(text, "\r");
    if (c.line_end == "-CRLF") text = rewrite_line_ends(text, "\r\n");
    if (c.from && c.from->option == "-utf8" && c.to->option != "-utf8" &&
        text.starts_with(byte_order_mark))
        text.erase(0, byte_order_mark.size());
    if (c.from) text = substitute(text, *c.from, *c.to);
    return text;
}

// The outcomes of the command-line check.
enum class Outcome { usage, help, too_few, too_many, bad_arguments, run };

struct Command {
    Outcome outcome = Outcome::usage;
    // For a run: indexes into argv of the source and the destination, and the
    // option words in command-line order (to hand to convert) with what they ask.
    int source = 0, dest = 0;
    Options options;
    Choice choice;
    // "-auto" in the place of the first standard: the source standard is told
    // from the text, `auto_dest` is the destination (none: only a report).
    bool auto_source = false;
    const Standard* auto_dest = nullptr;
};

// `args` are argv[1], argv[2], ...; `argc` is their count plus one, or 0 for an
// empty argument vector. Looks at the arguments as a whole.
inline Command check(const std::vector<std::string>& args, int argc) {
    Command r;
    if (argc <= 1) return r;
    if (argc == 2 && same_option(args[0], "-h")) return r.outcome = Outcome::help, r;
    if (argc < 3) return r.outcome = Outcome::too_few, r;
    if (argc > 7) return r.outcome = Outcome::too_many, r;
    std::vector<int> files;
    for (int i = 1; i < argc; ++i) {
        const std::string& a = args[static_cast<std::size_t>(i - 1)];
        if (a.empty() || a[0] != '-')
            files.push_back(i);
        else
            r.options.push_back(a);
    }
    if (files.empty() || files.size() > 2) return r.outcome = Outcome::bad_arguments, r;
    // "-auto" stands for the first standard, never the second; alone it asks
    // for a report on the source, which takes no destination and no line end.
    Options rest;
    int standards_before = 0;
    for (const std::string& word : r.options) {
        if (!same_option(word, "-auto")) {
            if (const Standard* s = find_standard(word)) {
                ++standards_before;
                if (r.auto_source) {
                    if (r.auto_dest) return r.outcome = Outcome::bad_arguments, r;
                    r.auto_dest = s;
                    continue;
                }
            }
            rest.push_back(word);
        } else if (r.auto_source || standards_before) {
            return r.outcome = Outcome::bad_arguments, r;
        } else {
            r.auto_source = true;
        }
    }
    if (r.auto_source) {
        try {
            r.choice = choose(rest);
        } catch (const std::invalid_argument&) {
            return r.outcome = Outcome::bad_arguments, r;
        }
        if (!r.auto_dest && (files.size() > 1 || !r.choice.line_end.empty()))
            return r.outcome = Outcome::bad_arguments, r;
        r.outcome = Outcome::run;
        r.source = files.front();
        r.dest = files.back();
        return r;
    }
    try {
        r.choice = choose(r.options);
    } catch (const std::invalid_argument&) {
        return r.outcome = Outcome::bad_arguments, r;
    }
    r.outcome = Outcome::run;
    r.source = files.front();
    r.dest = files.back();
    return r;
}

// The texts the program prints.
inline constexpr std::string_view usage_line =
    "zebulo (-h)|(plik_zrodlowy [-amigapl|-bez|-fidomzv|-isolatin|-latin2|-mac|-mzv|-win|-kwu] "
    "[-MIME] [plik_wynikowy] [-amigapl|-bez|-fidomzv|-isolatin|-latin2|-mac|-mzv|-win|-kwu] "
    "[-LF|-CR|-CRLF])\n";

// The help: these texts one after another.
inline constexpr std::string_view help_parts[] = {
    "\nZebulot 1.0 - program do konwersji pomiedzy standardami polskich liter.\n\n",
    "Wywolanie: zebulo plik_zrodlowy [-standard] [-MIME] [plik_wynikowy] [-standard] "
    "[-konieclinii]\n\n",
    "Dostepne standardy:\n",
    "-amigapl  - format AmigaPL stosowany na Amidze\n",
    "-bez      - bez polskich znakow\n",
    "-fidomzv  - FIDO Mazovia\n",
    "-isolatin - ISO Latin 2\n",
    "-latin2   - normalny Latin 2\n",
    "-mac      - standard Macintosha\n",
    "-mzv      - standard Mazovii\n",
    "-win      - standard uzywany w systemie Windows\n",
    "-kwu      - stary format Amigowy ks. Tombeli\n\n",
    "-MIME     - uproszczone dekodowanie MIME.\n",
    "            Kazdy ciag =XX zostaje zamieniony na znak o kodzie XX.\n\n",
    "Konwersja konca linii:\n",
    "-LF       - linia bedzie sie konczyc kodem 10 - Line Feed (UNIX,Amiga)\n",
    "-CR       - linia bedzie sie konczyc kodem 13 - Carriage Return (Macintosh)\n",
    "-CRLF     - linia bedzie zakonczona oboma kodami (PC)\n\n",
    "Dodatkowo:\n",
    "-utf8     - Unicode UTF-8\n",
    "-auto     - standard zrodlowy rozpoznany z tekstu;\n",
    "            samo \"zebulo plik -auto\" wypisuje jego nazwe.\n\n",
};

inline const std::string& help_text() {
    static const std::string text = [] {
        std::string t;
        for (std::string_view part : help_parts) t += part;
        return t;
    }();
    return text;
}

// What the command line alone makes the program print (nothing for a run).
inline std::string_view message(Outcome o) {
    switch (o) {
    case Outcome::usage:
        return usage_line;
    case Outcome::help:
        return help_text();
    case Outcome::too_few:
        return "Za malo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Outcome::too_many:
        return "Za duzo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Outcome::bad_arguments:
        return "Zle argumenty (napisz -h aby uzyskac pomoc).\n";
    case Outcome::run:
        return {};
    }
    return {};
}

// The exit status after that message: 0 for the usage line and the help, 2
// for the command-line errors; a run gives 0 or, after a file error, 1.
inline int status(Outcome o) {
    switch (o) {
    case Outcome::usage:
    case Outcome::help:
    case Outcome::run:
        return 0;
    case Outcome::too_few:
    case Outcome::too_many:
    case Outcome::bad_arguments:
        return 2;
    }
    return -1;
}

// The messages of the file errors (exit status 1).
inline constexpr std::string_view read_error = "Blad odczytu.\n";
inline constexpr std::string_view write_error = "Blad zapisu.\n";
inline constexpr std::string_view no_work_file = "Nie moge stworzyc pliku roboczego.\n";
inline constexpr std::string_view work_file_stays = "Nie moge usunac pliku roboczego.\n";
// The report of -auto where no Polish letter was found (exit status 3).
inline constexpr std::string_view no_letters = "Brak polskich liter.\n";

} // namespace zebulo::model
