// An independent statement of what the program does, for the tests and the
// fuzz targets. It shares nothing with src/: its own copy of the letter codes
// (one entry per standard), of the message texts, and of the rules, written the
// plain way: a reader that keeps a stack of bytes given back, the line-end rule
// on the previous character, and a scan for the first letter whose code stands
// in the text. Conversions are named by the option words of the command line,
// e.g. convert({"-win", "-latin2", "-CRLF"}, text).
//
// Into and out of UTF-8 the byte standards have whole code pages: the model
// asks iconv for each page's characters (its charset below) and puts its own
// 18 letters in, and asks Python's unicodedata for canonical decompositions
// and combining marks, once per process; nothing comes from the program.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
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
    // The iconv charset whose characters fill the bytes 80 to FF that are no
    // letter; empty for a standard without a page (-bez, -utf8).
    std::string_view charset = {};
};

// The standards. A new standard is one more entry here, at the end: the fuzz
// corpus names standards by their place in this list.
inline constexpr Standard standards[] = {
    {"-amigapl",
     {"\xE2", "\xEA", "\xEB", "\xEE", "\xEF", "\xF3", "\xF4", "\xFB", "\xFA", "\xC2", "\xCA",
      "\xCB", "\xCE", "\xCF", "\xD3", "\xD4", "\xDB", "\xDA"},
     "ISO-8859-1"},
    {"-bez",
     {"a", "c", "e", "l", "n", "o", "s", "z", "z", "A", "C", "E", "L", "N", "O", "S", "Z", "Z"}},
    {"-isolatin",
     {"\xB1", "\xE6", "\xEA", "\xB3", "\xF1", "\xF3", "\xB6", "\xBF", "\xBC", "\xA1", "\xC6",
      "\xCA", "\xA3", "\xD1", "\xD3", "\xA6", "\xAF", "\xAC"},
     "ISO-8859-2"},
    {"-latin2",
     {"\xA5", "\x86", "\xA9", "\x88", "\xE4", "\xA2", "\x98", "\xBE", "\xAB", "\xA4", "\x8F",
      "\xA8", "\x9D", "\xE3", "\xE0", "\x97", "\xBD", "\x8D"},
     "CP852"},
    {"-mac",
     {"\x88", "\x8D", "\xAB", "\xB8", "\xC4", "\x97", "\xE6", "\xFD", "\x90", "\x84", "\x8C",
      "\xA2", "\xFC", "\xC1", "\xEE", "\xE5", "\xFB", "\x8F"},
     "MAC-CENTRALEUROPE"},
    {"-mzv",
     {"\x86", "\x8D", "\x91", "\x92", "\xA4", "\xA2", "\x9E", "\xA7", "\xA6", "\x8F", "\x95",
      "\x90", "\x9C", "\xA5", "\xA3", "\x98", "\xA1", "\xA0"},
     "CP437"},
    {"-fidomzv",
     {"\x86", "\x87", "\x91", "\x92", "\xA4", "\xA2", "\x9E", "\xA7", "\xA6", "\x8F", "\x95",
      "\x90", "\x9C", "\xA5", "\xA3", "\x98", "\xA1", "\xA0"},
     "CP437"},
    {"-win",
     {"\xB9", "\xE6", "\xEA", "\xB3", "\xF1", "\xF3", "\x9C", "\xBF", "\x9F", "\xA5", "\xC6",
      "\xCA", "\xA3", "\xD1", "\xD3", "\x8C", "\xAF", "\x8F"},
     "CP1250"},
    {"-kwu",
     {"\xE6", "\xE7", "\xEA", "\xEE", "\xF1", "\xF3", "\xF5", "\xFE", "\xFB", "\xC6", "\xC7",
      "\xCA", "\xCE", "\xD1", "\xD3", "\xD5", "\xDE", "\xDB"},
     "ISO-8859-1"},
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

// 16 * value(z1) + value(z2) when both are hexadecimal digits (either case), else -1.
inline int hex(std::uint8_t z1, std::uint8_t z2) {
    auto value = [](std::uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    int hi = value(z1), lo = value(z2);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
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
        if (int byte = hex(static_cast<std::uint8_t>(z1), static_cast<std::uint8_t>(z2));
            byte >= 0) {
            out += static_cast<char>(byte);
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

// What a command prints on its standard output, or "" where it cannot be run.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// iconv's characters for the bytes 80 to FF of a charset, 0 where iconv has
// none: each byte on a line of its own, the lines iconv leaves empty being
// the bytes it refuses.
inline std::array<char32_t, 128> iconv_page(std::string_view charset) {
    static std::map<std::string, std::array<char32_t, 128>, std::less<>> pages;
    if (auto p = pages.find(charset); p != pages.end()) return p->second;
    char name[] = "/tmp/zebulo-model-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("no temporary file");
    std::string lines;
    for (int b = 0x80; b < 0x100; ++b) lines += static_cast<char>(b), lines += '\n';
    bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    const std::string out =
        output_of("iconv -c -f " + std::string(charset) + " -t UTF-32BE " + name + " 2>/dev/null");
    ::unlink(name);
    std::array<char32_t, 128> page{};
    std::size_t b = 0;
    char32_t c = 0;
    for (std::size_t i = 0; written && i + 4 <= out.size() && b < 128; i += 4) {
        char32_t u = 0;
        for (std::size_t k = 0; k < 4; ++k) u = u << 8 | static_cast<unsigned char>(out[i + k]);
        if (u == '\n')
            page[b++] = c, c = 0;
        else
            c = u;
    }
    if (b != 128) throw std::runtime_error("iconv gave no page for " + std::string(charset));
    return pages.emplace(std::string(charset), page).first->second;
}

// The code point that a UTF-8 string of one character spells.
inline char32_t code_point(std::string_view u) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(u[i])); };
    if (u.size() == 1) return b(0);
    if (u.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (u.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

inline std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The character of each byte 80 to FF of a standard with a page: iconv's,
// with the standard's 18 letters put in; a byte iconv refuses is the C1
// control of the same value.
inline std::array<char32_t, 128> page_of(const Standard& s) {
    std::array<char32_t, 128> page = iconv_page(s.charset);
    for (std::size_t b = 0; b < 128; ++b)
        if (!page[b]) page[b] = static_cast<char32_t>(0x80 + b);
    const Standard& utf8 = standards[standard_count - 1];
    for (std::size_t k = 18; k-- > 0;) {
        unsigned char code = static_cast<unsigned char>(s.letters[k][0]);
        if (code >= 0x80) page[code - 0x80] = code_point(utf8.letters[k]);
    }
    return page;
}

// Python's view of the characters: each one's full canonical decomposition
// (where it has one), whether it is a combining mark (category M) and whether
// it is a control character (category Cc, which has none above U+00FF).
struct Unicode {
    std::map<char32_t, std::vector<char32_t>> decomposition;
    std::set<char32_t> marks;
    std::set<char32_t> controls;
};

inline const Unicode& unicode() {
    static const Unicode u = [] {
        Unicode u;
        const std::string out =
            output_of("python3 -c \"import unicodedata as u\n"
                      "for c in list(range(0x80, 0x30000)) + list(range(0xE0000, 0xE0200)):\n"
                      "  ch = chr(c); d = u.normalize('NFD', ch)\n"
                      "  if d != ch: print('D', c, *[ord(x) for x in d])\n"
                      "  if u.category(ch)[0] == 'M': print('M', c)\n"
                      "for c in range(0x100):\n"
                      "  if u.category(chr(c)) == 'Cc': print('C', c)\n\"");
        std::size_t i = 0;
        while (i < out.size()) {
            std::size_t end = out.find('\n', i);
            std::string line = out.substr(i, end - i);
            i = end == std::string::npos ? out.size() : end + 1;
            std::vector<char32_t> v;
            for (std::size_t k = 2; k < line.size();) {
                std::size_t used = 0;
                v.push_back(static_cast<char32_t>(std::stoul(line.substr(k), &used)));
                k += used + 1;
            }
            if (line[0] == 'M') u.marks.insert(v[0]);
            if (line[0] == 'C') u.controls.insert(v[0]);
            if (line[0] == 'D') u.decomposition[v[0]] = {v.begin() + 1, v.end()};
        }
        if (u.marks.empty() || u.controls.size() != 65)
            throw std::runtime_error("no python3 unicodedata");
        return u;
    }();
    return u;
}

inline std::vector<char32_t> nfd(char32_t c) {
    const auto& d = unicode().decomposition;
    auto f = d.find(c);
    return f == d.end() ? std::vector<char32_t>{c} : f->second;
}

// The ASCII forms of characters that a page lacks.
inline std::string_view ascii_form(char32_t c) {
    static const std::map<char32_t, std::string_view> forms = {
        {0x201E, "\""}, {0x201C, "\""}, {0x201D, "\""},  {0x201F, "\""}, {0xAB, "\""},
        {0xBB, "\""},   {0x2033, "\""}, {0x201A, "'"},   {0x2018, "'"},  {0x2019, "'"},
        {0x201B, "'"},  {0x2039, "'"},  {0x203A, "'"},   {0x2032, "'"},  {0x2BC, "'"},
        {0x2010, "-"},  {0x2011, "-"},  {0x2012, "-"},   {0x2013, "-"},  {0x2014, "-"},
        {0x2015, "-"},  {0x2212, "-"},  {0x2026, "..."}, {0x2022, "*"},  {0xA0, " "},
        {0x202F, " "},  {0x205F, " "},  {0x3000, " "},   {0xDF, "ss"},   {0xE6, "ae"},
        {0xC6, "AE"},   {0x153, "oe"},  {0x152, "OE"},   {0xF8, "o"},    {0xD8, "O"},
        {0x111, "d"},   {0x110, "D"},   {0x131, "i"}};
    if (c >= 0x2000 && c <= 0x200A) return " ";
    auto f = forms.find(c);
    return f == forms.end() ? std::string_view{} : f->second;
}

// The marks that change what the character before them says: never left out.
inline bool meaning_mark(char32_t c) {
    return (c >= 0x334 && c <= 0x338) || c == 0x305 || c == 0x33F || c == 0x20D2 || c == 0x20D3 ||
           (c >= 0x20D8 && c <= 0x20DA) || c == 0x20E0 || c == 0x20E5 || c == 0x20E6 ||
           c == 0x20EA || c == 0x20EB;
}

// The plain forms of the characters of the first plane that some charset
// lacks: what iconv -t CHARSET//TRANSLIT writes for each (read back through
// the charset), charset by charset, "?" and repeats not kept; less those
// that say something else (micro as u, the superscript digits and signs, and
// i and n, as themselves), and cut to at most twice the character's UTF-8
// length (spaces around it first, else the form is not kept).
inline const std::map<char32_t, std::vector<std::u32string>>& plain_forms() {
    static const auto forms = [] {
        std::map<char32_t, std::vector<std::u32string>> forms;
        const std::string out = output_of(
            "python3 -c \"import os, subprocess, unicodedata as u\n"
            "cs = [c for c in range(0x80, 0x10000) if u.category(chr(c)) not in ('Cn', 'Cs', "
            "'Co') and u.category(chr(c))[0] != 'M']\n"
            "t = ''.join(chr(c) + '\\n' for c in cs).encode()\n"
            "e = dict(os.environ, LC_ALL='C.UTF-8')\n"
            "for s in ['CP852', 'ISO-8859-2', 'CP1250', 'MAC-CENTRALEUROPE', 'CP437', "
            "'ISO-8859-1', 'ASCII']:\n"
            "  o = subprocess.run(['iconv', '-f', 'UTF-8', '-t', s + '//TRANSLIT'], input=t, "
            "capture_output=True, env=e).stdout\n"
            "  b = subprocess.run(['iconv', '-f', s, '-t', 'UTF-8'], input=o, "
            "capture_output=True, env=e).stdout.decode().split('\\n')\n"
            "  for c, f in zip(cs, b):\n"
            "    if f != '?' and f != chr(c): print(c, *[ord(x) for x in f])\n\"");
        const std::set<std::pair<char32_t, std::u32string>> unused = {
            {0xB5, U"u"},    {0x3BC, U"u"},   {0x3382, U"uA"}, {0x338C, U"uF"}, {0x338D, U"ug"},
            {0x3395, U"ul"}, {0x339B, U"um"}, {0x33B2, U"us"}, {0x33B6, U"uV"}, {0x33BC, U"uW"},
            {0xB2, U"2"},    {0xB3, U"3"},    {0xB9, U"1"},    {0x2070, U"0"},  {0x2071, U"i"},
            {0x2074, U"4"},  {0x2075, U"5"},  {0x2076, U"6"},  {0x2077, U"7"},  {0x2078, U"8"},
            {0x2079, U"9"},  {0x207A, U"+"},  {0x207C, U"="},  {0x207D, U"("},  {0x207E, U")"},
            {0x207F, U"n"}};
        std::size_t i = 0;
        while (i < out.size()) {
            std::size_t end = out.find('\n', i);
            std::string line = out.substr(i, end - i);
            i = end == std::string::npos ? out.size() : end + 1;
            std::u32string v;
            for (std::size_t k = 0; k < line.size();) {
                std::size_t used = 0;
                v.push_back(static_cast<char32_t>(std::stoul(line.substr(k), &used)));
                k += used + 1;
            }
            if (v.empty()) continue;
            const char32_t c = v[0];
            std::u32string form = v.substr(1);
            if (unused.count({c, form})) continue;
            const std::size_t longest = 2 * utf8_of(c).size();
            while (form.size() > longest && !form.empty() && form.back() == U' ') form.pop_back();
            while (form.size() > longest && !form.empty() && form[0] == U' ') form.erase(0, 1);
            std::vector<std::u32string>& mine = forms[c];
            if (form.size() <= longest && std::find(mine.begin(), mine.end(), form) == mine.end())
                mine.push_back(form);
        }
        if (forms.empty()) throw std::runtime_error("no iconv forms");
        return forms;
    }();
    return forms;
}

// Characters that a page without them leaves out.
inline bool left_out(char32_t c) {
    return c == 0xAD || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

// Into UTF-8 from a standard with a page: a letter's code becomes the letter
// (the first position holding it), any other byte its character.
inline std::string into_utf8(const std::string& text, const Standard& from) {
    const Standard& utf8 = standards[standard_count - 1];
    const std::array<char32_t, 128> page = page_of(from);
    std::string out;
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        std::size_t k = 0;
        while (k < 18 && from.letters[k] != std::string_view(&ch, 1)) ++k;
        if (k < 18)
            out += utf8.letters[k];
        else if (b >= 0x80)
            out += utf8_of(page[b - 0x80]);
        else
            out += ch;
    }
    return out;
}

// One item of a UTF-8 text: a character, or a byte that is no part of a
// well-formed one.
struct Item {
    bool character;
    char32_t value;
};

// Reads the text from its start: at each place, the longest well-formed
// character (shortest form, no surrogate, at most U+10FFFF) or else one byte.
inline std::vector<Item> read_utf8(const std::string& text) {
    std::vector<Item> items;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        bool ok = n > 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        char32_t c = ok ? code_point(std::string_view(text).substr(i, n)) : 0;
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && c >= least[n] && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
        if (ok) {
            items.push_back({true, c});
            i += n;
        } else {
            items.push_back({false, b});
            ++i;
        }
    }
    return items;
}

// Out of UTF-8 into a byte standard. A character and the combining marks after
// it become the destination's character whose decomposition is that of the
// character with the most of those marks, the rest being left out; failing
// that nothing for a character left out, or a form of the character (its
// ASCII form, or the first plain form whose characters the destination all
// has), then of the first character of its decomposition, or '?'. A mark that
// changes what the character says is never left out: the character with the
// marks up to the last such one, its plain form, or '?'. A control character
// (a line end, a tab, ...) takes no marks. A mark after a character already
// written is left out (one that changes the meaning is '?'); marks after no
// character, or after a control, are left out, or '?' if one of them changes
// the meaning. `lost` is set when a '?' was written; `count`, where given,
// counts them.
inline std::string out_of_utf8(const std::string& text, const Standard& to, bool& lost,
                               std::uint64_t* count = nullptr) {
    std::uint64_t written_for_lost = 0;
    auto lose = [&] {
        lost = true;
        ++written_for_lost;
    };
    const Standard& utf8 = standards[standard_count - 1];
    // Every character of the destination with its byte, the first byte for
    // a character held twice; the 18 letters first.
    std::vector<std::pair<char32_t, char>> has;
    for (std::size_t k = 0; k < 18; ++k)
        has.push_back({code_point(utf8.letters[k]), to.letters[k][0]});
    for (char32_t c = 0; c < 0x80; ++c) has.push_back({c, static_cast<char>(c)});
    if (!to.charset.empty()) {
        const std::array<char32_t, 128> page = page_of(to);
        for (std::size_t b = 0; b < 128; ++b) has.push_back({page[b], static_cast<char>(0x80 + b)});
    }
    std::map<std::vector<char32_t>, char> by_decomposition; // the first byte for each
    std::map<char32_t, char> by_char;
    for (const auto& [c, byte] : has) {
        by_decomposition.emplace(nfd(c), byte);
        by_char.emplace(c, byte);
    }
    auto is_mark = [](char32_t c) { return unicode().marks.count(c) > 0; };
    // A form of c the destination can write whole, or none.
    auto form_of = [&](char32_t c) -> std::optional<std::string> {
        if (std::string_view a = ascii_form(c); !a.empty()) return std::string(a);
        auto f = plain_forms().find(c);
        if (f == plain_forms().end()) return std::nullopt;
        for (const std::u32string& form : f->second) {
            std::string bytes;
            for (char32_t x : form) {
                auto b = by_char.find(x);
                if (b == by_char.end()) break;
                bytes += b->second;
            }
            if (bytes.size() == form.size()) return bytes;
        }
        return std::nullopt;
    };
    const std::vector<Item> items = read_utf8(text);
    std::string out;
    bool after_character = false;
    for (std::size_t i = 0; i < items.size();) {
        if (!items[i].character) {
            out += static_cast<char>(items[i].value);
            after_character = false;
            ++i;
            continue;
        }
        if (is_mark(items[i].value) && after_character) {
            if (meaning_mark(items[i].value)) {
                out += '?';
                lose();
            }
            ++i;
            continue;
        }
        char32_t base = items[i].value;
        std::vector<char32_t> all = nfd(base);
        const bool control = unicode().controls.count(base) > 0;
        for (++i; !control && i < items.size() && items[i].character && is_mark(items[i].value);
             ++i)
            all.push_back(items[i].value);
        after_character = !control;
        std::size_t keep = 1; // the marks that change the meaning are in all[0, keep)
        for (std::size_t k = 0; k < all.size(); ++k)
            if (meaning_mark(all[k])) keep = k + 1;
        const bool meaning = keep > 1 || meaning_mark(all[0]);
        if (is_mark(all[0])) {
            if (meaning) {
                out += '?';
                lose();
            }
            continue;
        }
        bool done = false;
        for (std::size_t k = all.size(); k >= keep && !done; --k) {
            const std::vector<char32_t> want(all.begin(), all.begin() + static_cast<long>(k));
            if (auto f = by_decomposition.find(want); f != by_decomposition.end()) {
                out += f->second;
                done = true;
            }
        }
        if (done) continue;
        std::optional<std::string> form;
        if (meaning) {
            for (std::size_t k = all.size(); k >= keep && !form; --k) {
                const std::vector<char32_t> want(all.begin(), all.begin() + static_cast<long>(k));
                for (const auto& [c, d] : unicode().decomposition)
                    if (d == want) form = form_of(c);
            }
        } else if (left_out(base)) {
            continue;
        } else {
            form = form_of(base);
            if (!form && all[0] != base) form = form_of(all[0]);
        }
        if (form) {
            out += *form;
        } else {
            out += '?';
            lose();
        }
    }
    if (count) *count += written_for_lost;
    return out;
}

// What the program writes for `input` with these options: decoding, then the
// line ends, then the letters. `lost`, where given, tells whether a character
// became '?' (exit status 4), and `lost_count` how many did.
inline std::string convert(const Options& options, const std::string& input, bool* lost = nullptr,
                           std::uint64_t* lost_count = nullptr) {
    Choice c = choose(options);
    std::string text = c.mime ? decode_quoted(input) : input;
    if (c.line_end == "-LF") text = rewrite_line_ends(text, "\n");
    if (c.line_end == "-CR") text = rewrite_line_ends(text, "\r");
    if (c.line_end == "-CRLF") text = rewrite_line_ends(text, "\r\n");
    bool lost_here = false;
    if (!c.from) {
    } else if (c.from->option == "-utf8" && c.to->option != "-utf8") {
        text = out_of_utf8(text, *c.to, lost_here, lost_count);
    } else if (c.to->option == "-utf8" && !c.from->charset.empty()) {
        text = into_utf8(text, *c.from);
    } else {
        text = substitute(text, *c.from, *c.to);
    }
    if (lost) *lost = lost_here;
    return text;
}

// The outcomes of the command-line check.
// `files`: a run over many files (--files), with `names`.
enum class Outcome { usage, help, version, too_few, too_many, bad_arguments, run, files };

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
    // --files: every other word that is no option (and every word after
    // "--") is a name; --keep-time, --null and --jobs N (or --jobs=N, N from
    // 1 to 4096) are taken.
    std::vector<std::string> names;
    bool keep_time = false, null = false;
    int jobs = 0;
    // --survey: the indexes into argv of the names, in order (--null as above).
    bool survey = false;
    std::vector<int> survey_names;
};

// The --files line: no count of arguments; two standards, or -auto and one,
// or none; at least one name.
inline Command check_files(const std::vector<std::string>& args) {
    Command r;
    r.outcome = Outcome::bad_arguments;
    auto number = [](const std::string& v) {
        if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        int n = std::stoi(v);
        return n <= 4096 ? n : 0;
    };
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_end || a.empty() || a[0] != '-') {
            r.names.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (same_option(a, "--files")) {
        } else if (same_option(a, "--keep-time")) {
            r.keep_time = true;
        } else if (same_option(a, "--null")) {
            r.null = true;
        } else if (same_option(a, "--jobs")) {
            if (i + 1 == args.size() || !(r.jobs = number(args[i + 1]))) return r;
            ++i;
        } else if (a.size() > 7 && same_option(a.substr(0, 7), "--jobs=")) {
            if (!(r.jobs = number(a.substr(7)))) return r;
        } else {
            r.options.push_back(a);
        }
    }
    if (r.names.empty()) return r;
    Options rest;
    int standards = 0;
    for (const std::string& word : r.options) {
        if (same_option(word, "-auto")) {
            if (r.auto_source || standards) return r;
            r.auto_source = true;
        } else if (const Standard* s = find_standard(word); s && r.auto_source) {
            if (r.auto_dest) return r;
            r.auto_dest = s;
            ++standards;
        } else {
            if (find_standard(word)) ++standards;
            rest.push_back(word);
        }
    }
    if (r.auto_source && !r.auto_dest) return r;
    try {
        r.choice = choose(rest);
    } catch (const std::invalid_argument&) {
        return r;
    }
    r.outcome = Outcome::files;
    return r;
}

// A survey line: "--survey" (any case) before any "--". Its words after "--",
// and those that do not begin with "-", are names, at least one; of the
// options, "--survey", "--null" and "-MIME" may stand once each, a line end
// any number of times but only where "-auto" has a destination, "-auto" once,
// and one standard after it; nothing else.
inline Command check_survey(const std::vector<std::string>& args) {
    Command r;
    r.survey = true;
    r.outcome = Outcome::bad_arguments;
    bool after = false;
    int surveys = 0, nulls = 0, mimes = 0, autos = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (after || a.empty() || a[0] != '-') {
            r.survey_names.push_back(static_cast<int>(i + 1));
        } else if (a == "--") {
            after = true;
        } else if (same_option(a, "--survey")) {
            ++surveys;
        } else if (same_option(a, "--null")) {
            ++nulls;
        } else if (same_option(a, "-MIME")) {
            ++mimes;
        } else if (same_option(a, "-auto")) {
            ++autos;
        } else if (const Standard* s = find_standard(a)) {
            if (autos != 1 || r.auto_dest) return r;
            r.auto_dest = s;
        } else {
            bool end = false;
            for (std::string_view e : line_end_options)
                if (same_option(a, e)) r.choice.line_end = e, end = true;
            if (!end) return r;
        }
    }
    if (surveys > 1 || nulls > 1 || mimes > 1 || autos > 1 || r.survey_names.empty()) return r;
    if (!r.auto_dest && !r.choice.line_end.empty()) return r;
    r.outcome = Outcome::run;
    r.null = nulls == 1;
    r.choice.mime = mimes == 1;
    r.auto_source = autos == 1;
    return r;
}

// `args` are argv[1], argv[2], ...; `argc` is their count plus one, or 0 for an
// empty argument vector. Looks at the arguments as a whole.
inline Command check(const std::vector<std::string>& args, int argc) {
    for (const std::string& a : args) {
        if (a == "--") break;
        if (same_option(a, "--survey")) return check_survey(args);
    }
    Command r;
    if (argc <= 1) return r;
    if (argc == 2 && (same_option(args[0], "-h") || same_option(args[0], "--help")))
        return r.outcome = Outcome::help, r;
    if (argc == 2 && same_option(args[0], "--version")) return r.outcome = Outcome::version, r;
    for (const std::string& a : args) {
        if (a == "--") break;
        if (same_option(a, "--files")) return check_files(args);
    }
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
    case Outcome::version:
        // The name, a space, the version the package is built with.
        return "zebulo " ZEBULO_VERSION "\n";
    case Outcome::too_few:
        return "Za malo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Outcome::too_many:
        return "Za duzo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Outcome::bad_arguments:
        return "Zle argumenty (napisz -h aby uzyskac pomoc).\n";
    case Outcome::run:
    case Outcome::files:
        return {};
    }
    return {};
}

// The exit status after that message: 0 for the usage line, the help and the version, 2
// for the command-line errors; a run gives 0 or, after a file error, 1.
inline int status(Outcome o) {
    switch (o) {
    case Outcome::usage:
    case Outcome::help:
    case Outcome::version:
    case Outcome::run:
    case Outcome::files:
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
// -auto could not tell the standard: the readings are too close (exit status 6).
inline constexpr std::string_view unsure = "Nie mozna rozpoznac standardu.\n";

} // namespace zebulo::model
