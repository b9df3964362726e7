// An independent statement of what the program does, for the fuzz targets and
// the tests of the real binary. It shares nothing with src/ but the names of
// the outcomes: its own copy of the letter codes (one row per letter, one
// column per standard), a reader that keeps a stack of bytes given back, and a
// check of the command line that looks at the arguments as a whole instead of
// walking them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebulo::model {

// Column order of `codes`.
inline const char* const standard_names[9] = {
    "-amigapl", "-bez", "-isolatin", "-latin2", "-mac", "-mzv", "-fidomzv", "-win", "-kwu"};
inline constexpr int no_standard = -1;

// codes[letter][standard]; letters a, c, e, l, n, o, s, z-dot, z-acute, then the capitals.
inline constexpr std::uint8_t codes[18][9] = {
    {0xE2, 0x61, 0xB1, 0xA5, 0x88, 0x86, 0x86, 0xB9, 0xE6},
    {0xEA, 0x63, 0xE6, 0x86, 0x8D, 0x8D, 0x87, 0xE6, 0xE7},
    {0xEB, 0x65, 0xEA, 0xA9, 0xAB, 0x91, 0x91, 0xEA, 0xEA},
    {0xEE, 0x6C, 0xB3, 0x88, 0xB8, 0x92, 0x92, 0xB3, 0xEE},
    {0xEF, 0x6E, 0xF1, 0xE4, 0xC4, 0xA4, 0xA4, 0xF1, 0xF1},
    {0xF3, 0x6F, 0xF3, 0xA2, 0x97, 0xA2, 0xA2, 0xF3, 0xF3},
    {0xF4, 0x73, 0xB6, 0x98, 0xE6, 0x9E, 0x9E, 0x9C, 0xF5},
    {0xFB, 0x7A, 0xBF, 0xBE, 0xFD, 0xA7, 0xA7, 0xBF, 0xFE},
    {0xFA, 0x7A, 0xBC, 0xAB, 0x90, 0xA6, 0xA6, 0x9F, 0xFB},
    {0xC2, 0x41, 0xA1, 0xA4, 0x84, 0x8F, 0x8F, 0xA5, 0xC6},
    {0xCA, 0x43, 0xC6, 0x8F, 0x8C, 0x95, 0x95, 0xC6, 0xC7},
    {0xCB, 0x45, 0xCA, 0xA8, 0xA2, 0x90, 0x90, 0xCA, 0xCA},
    {0xCE, 0x4C, 0xA3, 0x9D, 0xFC, 0x9C, 0x9C, 0xA3, 0xCE},
    {0xCF, 0x4E, 0xD1, 0xE3, 0xC1, 0xA5, 0xA5, 0xD1, 0xD1},
    {0xD3, 0x4F, 0xD3, 0xE0, 0xEE, 0xA3, 0xA3, 0xD3, 0xD3},
    {0xD4, 0x53, 0xA6, 0x97, 0xE5, 0x98, 0x98, 0x8C, 0xD5},
    {0xDB, 0x5A, 0xAF, 0xBD, 0xFB, 0xA1, 0xA1, 0xAF, 0xDE},
    {0xDA, 0x5A, 0xAC, 0x8D, 0x8F, 0xA0, 0xA0, 0x8F, 0xDB},
};

// Line-end modes: 0 keep, 1 LF, 2 CR, 3 CR LF.
struct Conversion {
    bool mime = false;
    int line_end = 0;
    int from = no_standard; // both set, or neither
    int to = no_standard;
};

inline std::string convert(const Conversion& c, const std::string& input) {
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
    // One character, or -1 when the input has ended.
    auto get_char = [&]() -> int {
        for (;;) {
            int b = read();
            if (b != '=' || !c.mime) return b;
            int z1 = read();
            if (z1 == -1) return '=';
            if (z1 == '\n') continue; // "=" LF: soft line break
            int z2 = read();
            if (z2 == -1) {
                given_back.push_back(z1);
                return '=';
            }
            if (z1 == '\r' && z2 == '\n') continue; // "=" CR LF
            if (digit(z1) >= 0 && digit(z2) >= 0) return digit(z1) * 16 + digit(z2);
            given_back.push_back(z2); // z1 is read first again
            given_back.push_back(z1);
            return '=';
        }
    };
    const char* line_end_text[4] = {"", "\n", "\r", "\r\n"};
    std::string out;
    int previous = 0;
    for (int ch; (ch = get_char()) != -1; previous = ch) {
        if (ch == '\r' || ch == '\n') {
            if (c.line_end == 0)
                out += static_cast<char>(ch);
            else if (!(ch == '\n' && previous == '\r'))
                out += line_end_text[c.line_end];
            continue;
        }
        if (c.from != no_standard) {
            for (int k = 0; k < 18; ++k) {
                if (codes[k][c.from] == ch) {
                    ch = codes[k][c.to];
                    break;
                }
            }
        }
        out += static_cast<char>(ch);
    }
    return out;
}

// The outcomes of the command-line check.
enum class Outcome { usage, help, too_few, too_many, bad_arguments, run };

struct Command {
    Outcome outcome = Outcome::usage;
    // For a run: indexes into argv, and the settings.
    int source = 0, dest = 0;
    Conversion conversion;
};

inline bool same_option(const std::string& arg, const char* option) {
    auto up = [](unsigned char b) { return b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b; };
    std::size_t i = 0;
    for (; option[i]; ++i)
        if (i == arg.size() || up(arg[i]) != up(option[i])) return false;
    return i == arg.size();
}

// `args` are argv[1], argv[2], ...; `argc` is their count plus one, or 0 for an
// empty argument vector.
inline Command check(const std::vector<std::string>& args, int argc) {
    Command r;
    if (argc <= 1) return r;
    if (argc == 2 && same_option(args[0], "-h")) return r.outcome = Outcome::help, r;
    if (argc < 3) return r.outcome = Outcome::too_few, r;
    if (argc > 7) return r.outcome = Outcome::too_many, r;

    std::vector<int> files, standards;
    int mimes = 0, unknown = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string& a = args[static_cast<std::size_t>(i - 1)];
        if (a.empty() || a[0] != '-') {
            files.push_back(i);
            continue;
        }
        bool known = false;
        if (same_option(a, "-MIME")) ++mimes, known = true;
        const char* ends[] = {"-LF", "-CR", "-CRLF"};
        for (int e = 0; e < 3; ++e)
            if (same_option(a, ends[e])) r.conversion.line_end = e + 1, known = true;
        for (int s = 0; s < 9; ++s)
            if (same_option(a, standard_names[s])) standards.push_back(s), known = true;
        if (!known) ++unknown;
    }
    if (unknown || mimes > 1 || standards.size() == 1 || standards.size() > 2 || files.empty() ||
        files.size() > 2)
        return r.outcome = Outcome::bad_arguments, r;
    r.outcome = Outcome::run;
    r.source = files[0];
    r.dest = files.back();
    r.conversion.mime = mimes == 1;
    if (standards.size() == 2) {
        r.conversion.from = standards[0];
        r.conversion.to = standards[1];
    }
    return r;
}

} // namespace zebulo::model
