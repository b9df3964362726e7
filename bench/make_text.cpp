// Writes at least N MiB of text shaped like Polish prose in ISO 8859-2 to
// standard output: words of Latin letters with the 18 Polish letters among
// them (about one byte in twelve), spaces, commas and full stops, in lines of
// about 70 bytes ended by LF. Only ASCII and the 18 letter codes occur, so
// every byte means the same to each converter that the benchmark compares.
// Two other kinds of text:
//   letters  the same with about one byte in five a Polish letter;
//   dos      code page 852: the letters in its codes, and about one byte in
//            five a box drawing or another character of the page that is no
//            Polish letter.
//
//   make_text MIB [SEED [KIND]] > text.txt
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Random {
    std::uint64_t s;
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Plain letters, repeated roughly by their frequency in Polish.
constexpr char plain[] =
    "aaaaaaaaaiiiiiiiiooooooooeeeeeeezzzzznnnnnrrrrrwwwwwsssscccctttkkkyyydddppp"
    "mmmuuujjjlllbbgghf";
// The 18 letters in ISO 8859-2, small ones repeated by their frequency.
constexpr unsigned char polish_small[] = {0xB1, 0xB1, 0xB1, 0xEA, 0xEA, 0xEA, 0xF3,
                                          0xF3, 0xF3, 0xB3, 0xB3, 0xB3, 0xB6, 0xB6,
                                          0xBF, 0xBF, 0xE6, 0xE6, 0xF1, 0xBC};
constexpr unsigned char polish_capital[] = {0xA1, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0xA6, 0xAF, 0xAC};

// The 18 letters in ISO 8859-2 and in code page 852, in the same order.
constexpr unsigned char iso[] = {0xB1, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0xB6, 0xBF, 0xBC,
                                 0xA1, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0xA6, 0xAF, 0xAC};
constexpr unsigned char cp852[] = {0xA5, 0x86, 0xA9, 0x88, 0xE4, 0xA2, 0x98, 0xBE, 0xAB,
                                   0xA4, 0x8F, 0xA8, 0x9D, 0xE3, 0xE0, 0x97, 0xBD, 0x8D};
// Box drawing and other characters of code page 852 that are no Polish letter.
constexpr unsigned char dos_other[] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB9, 0xBA, 0xBB, 0xBC, 0xBF,
                                       0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB,
                                       0xCC, 0xCD, 0xCE, 0xD9, 0xDA, 0xDB, 0xDC, 0xDF, 0x81, 0x82,
                                       0x84, 0x94, 0x9A, 0xF5, 0xF8, 0xFD, 0xE1, 0xAE, 0xAF};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: make_text MIB [SEED [polish|letters|dos]]\n", stderr);
        return 2;
    }
    const std::string kind = argc > 3 ? argv[3] : "polish";
    const bool dos = kind == "dos";
    // Per mille: a letter of a word is Polish; a byte of the dos text is another character.
    const std::uint32_t polish = kind == "letters" ? 240 : 100;
    unsigned char map[256];
    for (int c = 0; c < 256; ++c) map[c] = static_cast<unsigned char>(c);
    if (dos)
        for (int k = 0; k < 18; ++k) map[iso[k]] = cp852[k];
    const std::uint64_t total = std::strtoull(argv[1], nullptr, 10) << 20;
    Random rnd{argc > 2 ? std::strtoull(argv[2], nullptr, 10) | 1 : 0x9E3779B97F4A7C15u};

    std::string out, line, word;
    out.reserve(1 << 20);
    std::uint64_t written = 0;
    bool sentence_start = true;
    while (written + out.size() < total) {
        word.clear();
        std::uint32_t len = 1 + rnd.below(9);
        for (std::uint32_t i = 0; i < len; ++i) {
            bool capital = i == 0 && (sentence_start || rnd.below(12) == 0);
            if (dos && rnd.below(1000) < 255) {
                word += static_cast<char>(dos_other[rnd.below(sizeof dos_other)]);
            } else if (rnd.below(1000) < polish) {
                word +=
                    static_cast<char>(map[capital ? polish_capital[rnd.below(sizeof polish_capital)]
                                                  : polish_small[rnd.below(sizeof polish_small)]]);
            } else {
                char c = plain[rnd.below(sizeof plain - 1)];
                word += capital ? static_cast<char>(c - 32) : c;
            }
        }
        sentence_start = false;
        std::uint32_t mark = rnd.below(20);
        if (mark == 0) {
            word += '.';
            sentence_start = true;
        } else if (mark == 1) {
            word += ',';
        }
        if (!line.empty() && line.size() + 1 + word.size() > 70) {
            line += '\n';
            out += line;
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        if (out.size() >= (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            written += out.size();
            out.clear();
        }
    }
    line += '\n';
    out += line;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
