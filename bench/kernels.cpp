// Times the block loops alone, on each code path this processor has, over a
// file read into memory and cut into blocks as the program cuts it. Prints
// one line per loop and path: GB/s (10^9 bytes of input per second), the best
// of a few passes.
//
//   kernels TEXT CRLF-TEXT QUOTED-TEXT [DOS-TEXT]
//
// TEXT is in ISO 8859-2; DOS-TEXT (make_text MIB SEED dos) in code page 852,
// timed into and out of UTF-8 with its other characters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cpu.hpp"
#include "guess.hpp"
#include "letters.hpp"
#include "line_ends.hpp"
#include "quoted.hpp"
#include "streams.hpp"
#include "utf8.hpp"

using namespace zebulo;

namespace {

std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    // istreambuf_iterator hands over the bytes as they are, white space included. A file that
    // cannot be opened gives an empty string, and main prints no row for an empty input.
    return {std::istreambuf_iterator<char>(f), {}};
}

// Best time of five passes over `text` in blocks, `work` run on each block
// copied into `buf` as a read would leave it.
double best_seconds(const std::string& text, std::uint8_t* buf,
                    const std::function<void(std::uint8_t*, std::size_t)>& work) {
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        double spent = 0;
        for (std::size_t at = 0; at < text.size(); at += default_block) {
            // The last block is the remainder: 600 KiB gives two blocks of 262144 bytes and one of
            // 90112.
            std::size_t n = std::min(default_block, text.size() - at);
            // Copied afresh in each pass, since some loops convert in place: a second pass over
            // the same bytes would find the CR LF pairs already gone. The clock starts after the
            // copy, so only the loop is timed.
            std::copy_n(text.data() + at, n, buf);
            auto t0 = std::chrono::steady_clock::now();
            work(buf, n);
            spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        best = std::min(best, spent);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: kernels TEXT CRLF-TEXT QUOTED-TEXT [DOS-TEXT]\n", stderr);
        return 2;
    }
    const std::string text = slurp(argv[1]), crlf = slurp(argv[2]), quoted = slurp(argv[3]);
    Buffer buf = allocate_buffer(default_block);
    // A box-drawing character takes three bytes in UTF-8, so a block can grow to three times its
    // size; LF to CR LF at most doubles it.
    Buffer out = allocate_buffer(3 * default_block + 4);
    if (!buf || !out) {
        std::fputs("kernels: out of memory\n", stderr);
        return 1;
    }
    const LetterMap map(isolatin_zn, latin2_zn), wide(win_zn, mac_zn);
    const ToUtf8 to_utf8(isolatin_zn, standard::isolatin.page);
    const FromUtf8 from_utf8(isolatin_zn, standard::isolatin.page);
    std::string utf8(3 * text.size(), '\0'); // the text in UTF-8
    // The portable loop makes this input whatever path is active, and returns the length written,
    // to which the string is cut. A Polish letter takes two bytes: 1000 bytes of ASCII with 80
    // such letters among them become 1080.
    utf8.resize(to_utf8_portable(to_utf8, reinterpret_cast<const std::uint8_t*>(text.data()),
                                 text.size(), reinterpret_cast<std::uint8_t*>(utf8.data())));
    // Without DOS-TEXT this string and the UTF-8 one made from it stay empty, and so their two
    // rows are skipped.
    const std::string dos = argc == 5 ? slurp(argv[4]) : std::string();
    const ToUtf8 dos_to_utf8(latin2_zn, standard::latin2.page);
    const FromUtf8 utf8_to_dos(latin2_zn, standard::latin2.page);
    std::string dos_utf8(3 * dos.size(), '\0');
    dos_utf8.resize(to_utf8_portable(dos_to_utf8, reinterpret_cast<const std::uint8_t*>(dos.data()),
                                     dos.size(), reinterpret_cast<std::uint8_t*>(dos_utf8.data())));
    std::uint8_t sink = 0;

    std::printf("%-28s", "loop (GB/s)");
    for (Path p : all_paths) std::printf(" %10s", path_name(p));
    std::printf("\n");
    struct Row {
        const char* what;
        const std::string* input;
        std::function<void(std::uint8_t*, std::size_t)> work;
    };
    // The rows point to the strings and capture the converters, out and sink by reference, so
    // those have to outlive the loop that runs them.
    const Row rows[] = {
        {"letters -isolatin -latin2", &text,
         [&](std::uint8_t* b, std::size_t n) { map.apply(b, n); }},
        {"letters -win -mac", &text, [&](std::uint8_t* b, std::size_t n) { wide.apply(b, n); }},
        {"line ends CR LF to LF", &crlf,
         [&](std::uint8_t* b, std::size_t n) {
             LineEnds le(LineEnd::lf);
             sink ^= static_cast<std::uint8_t>(le.convert(b, n, b));
         }},
        {"line ends LF to CR LF", &text,
         [&](std::uint8_t* b, std::size_t n) {
             LineEnds le(LineEnd::crlf);
             // A block of nothing but LF doubles, so the result goes to out and not back into b.
             sink ^= static_cast<std::uint8_t>(le.convert(b, n, out.get()));
         }},
        {"=XX decoding", &quoted,
         [&](std::uint8_t* b, std::size_t n) {
             sink ^= static_cast<std::uint8_t>(decode_quoted(b, n, false).produced);
         }},
        {"letters -isolatin -utf8", &text,
         [&](std::uint8_t* b, std::size_t n) {
             sink ^= static_cast<std::uint8_t>(to_utf8_blocks(to_utf8, b, n, out.get()));
         }},
        {"letters -utf8 -isolatin", &utf8,
         [&](std::uint8_t* b, std::size_t n) {
             std::size_t written = 0;
             sink ^= static_cast<std::uint8_t>(from_utf8_blocks(from_utf8, b, n, b, written));
         }},
        {"others -latin2 -utf8", &dos,
         [&](std::uint8_t* b, std::size_t n) {
             sink ^= static_cast<std::uint8_t>(to_utf8_blocks(dos_to_utf8, b, n, out.get()));
         }},
        {"others -utf8 -latin2", &dos_utf8,
         [&](std::uint8_t* b, std::size_t n) {
             // A block that begins inside a character would end at once.
             for (; n && (*b & 0xC0) == 0x80; --n) ++b;
             // A box-drawing character such as E2 94 80, cut after its first byte, leaves two
             // bytes at the start of the next block. The loop above passes over them, so b is two
             // further on and n two smaller here.
             std::size_t written = 0;
             sink ^= static_cast<std::uint8_t>(from_utf8_blocks(utf8_to_dos, b, n, b, written));
         }},
        {"-auto count", &text,
         [&](std::uint8_t* b, std::size_t n) {
             // Built anew for each block, so its set-up is part of the time; accuracy_guess
             // --speed keeps one Tally for a whole pass.
             Tally t;
             tally(t, b, n);
             sink ^= static_cast<std::uint8_t>(t.high[0]);
         }},
        {"-auto count UTF-8", &utf8,
         [&](std::uint8_t* b, std::size_t n) {
             Tally t;
             tally(t, b, n);
             sink ^= static_cast<std::uint8_t>(t.pairs[0]);
         }},
        {"-auto bytes above 127", &utf8,
         [&](std::uint8_t* b, std::size_t n) {
             sink ^= static_cast<std::uint8_t>(count_high(b, n));
         }},
        {"-auto UTF-8 structure", &utf8,
         [&](std::uint8_t* b, std::size_t n) {
             Utf8Structure u;
             check_utf8(u, b, n);
             sink ^= static_cast<std::uint8_t>(u.sequences);
         }},
    };
    for (const Row& r : rows) {
        if (r.input->empty()) continue; // no DOS-TEXT
        std::printf("%-28s", r.what);
        for (Path p : all_paths) {
            // use_path leaves the setting alone for a path the processor lacks, so without this
            // test the column would show the speed of the path in force before.
            if (!supported(p)) {
                std::printf(" %10s", "-");
                continue;
            }
            Path before = use_path(p);
            double s = best_seconds(*r.input, buf.get(), r.work);
            use_path(before);
            // The whole input counts, in units of 10^9 bytes: 64 MiB, or 67108864 bytes, in 0.01 s
            // gives 6.71.
            std::printf(" %10.2f", static_cast<double>(r.input->size()) / s / 1e9);
        }
        std::printf("\n");
    }
    // The compiler cannot know how this condition turns out, so it has to work out sink, into
    // which the rows fold their results. With a TEXT that is not empty nothing is printed.
    std::fprintf(stderr, "%s", sink == 1 && text.empty() ? " " : ""); // keeps the results alive
    return 0;
}
