// Writes at least N MiB of text shaped like Polish prose in ISO 8859-2 to
// standard output: words of Latin letters with the 18 Polish letters among
// them (about one byte in twelve), spaces, commas and full stops, in lines of
// about 70 bytes ended by LF. Only ASCII and the 18 letter codes occur, so
// every byte means the same to each converter that the benchmark compares.
//
//   make_text MIB [SEED] > text.txt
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: make_text MIB [SEED]\n", stderr);
        return 2;
    }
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
            if (rnd.below(1000) < 100) {
                word += static_cast<char>(capital ? polish_capital[rnd.below(sizeof polish_capital)]
                                                  : polish_small[rnd.below(sizeof polish_small)]);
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
