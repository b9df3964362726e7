// The block loops (vector code on the processors that have it, the portable
// code everywhere) against the byte-at-a-time reference, on random text rich in
// the bytes the rules look at, at every buffer alignment and block size.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cpu.hpp"
#include "kernels.hpp"
#include "pipeline.hpp"
#include "quoted.hpp"
#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/model.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

class Paths : public OnEachPath {};

INSTANTIATE_TEST_SUITE_P(Each, Paths, ::testing::ValuesIn(all_paths), path_param_name);

#if defined(__x86_64__)
// A path is offered exactly where the processor runs every instruction of its
// code: the decoding loops count bytes with POPCNT (absent on SSSE3 processors
// such as the Core 2), the AVX2 decoding loop packs with SSSE3 shuffles, and
// the AVX-512 line-end loop hands its tail to the AVX2 one. Such a processor
// can be had with qemu-x86_64 -cpu core2duo.
TEST(PathChoice, OfferedWhereEveryInstructionRuns) {
    __builtin_cpu_init();
    const bool popcnt = __builtin_cpu_supports("popcnt"), ssse3 = __builtin_cpu_supports("ssse3"),
               avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vbmi") &&
                        __builtin_cpu_supports("avx512vbmi2");
    const struct {
        Path path;
        bool runs;
    } cases[] = {{Path::portable, true},
                 {Path::sse2, true},
                 {Path::ssse3, ssse3 && popcnt},
                 {Path::avx2, ssse3 && popcnt && avx2},
                 {Path::avx512, ssse3 && popcnt && avx2 && avx512}};
    for (const auto& c : cases) EXPECT_EQ(supported(c.path), c.runs) << path_name(c.path);
    EXPECT_TRUE(supported(best_path()));
}

// Each path runs the table made for it: the list the setting picks from is in
// the order of the paths.
TEST(PathChoice, EachPathTakesItsOwnTable) {
    for (Path p : all_paths) {
        EXPECT_EQ(kernels::table_for(p).path, p) << path_name(p);
        if (!supported(p)) continue;
        const Path before = use_path(p);
        EXPECT_EQ(kernels::active().path, p) << path_name(p);
        use_path(before);
    }
}
#endif

// Random bytes, most of them drawn from what the rules react to: "=", hex
// digits of both cases, CR, LF and the letter codes of every standard (the
// bytes of the UTF-8 forms too).
Bytes random_text(std::mt19937& rng, std::size_t n) {
    static const Bytes pool = [] {
        Bytes p = "====0123456789ABCDEFabcdef\r\r\r\n\n\nGgz ";
        for (const Standard& s : standards)
            for (std::size_t k = 0; k < letter_count; ++k) {
                if (s.utf8()) {
                    p += static_cast<char>(utf8_zn[k][0]);
                    p += static_cast<char>(utf8_zn[k][1]);
                } else {
                    p += static_cast<char>((*s.table)[k]);
                }
            }
        return p;
    }();
    return test::random_text(rng, n, pool);
}

// The option words of a line-end mode, for the model.
model::Options line_end_options(LineEnd mode) {
    switch (mode) {
    case LineEnd::keep:
        return {};
    case LineEnd::lf:
        return {"-LF"};
    case LineEnd::cr:
        return {"-CR"};
    case LineEnd::crlf:
        return {"-CRLF"};
    }
    return {};
}

// The sizes to try: every size up to a few vectors, then some longer ones.
std::vector<std::size_t> sizes() {
    std::vector<std::size_t> s;
    for (std::size_t n = 0; n <= 200; ++n) s.push_back(n);
    for (std::size_t n : {255, 256, 1000, 4095, 4096, 4097, 70000}) s.push_back(n);
    return s;
}

TEST_P(Paths, LetterMapAgreesForEveryPairOfStandards) {
    std::mt19937 rng(1);
    for (const Standard& from : standards) {
        for (const Standard& to : standards) {
            if (from.utf8() || to.utf8()) continue; // no byte map
            LetterMap map(*from.table, *to.table);
            const model::Options options = {std::string(from.option), std::string(to.option)};
            for (std::size_t n : {0, 1, 15, 31, 33, 63, 64, 65, 130, 1000}) {
                // Every byte value, not only the biased ones.
                Bytes in(n, '\0');
                for (char& c : in) c = static_cast<char>(rng() % 256);
                std::size_t offset = rng() % 64;
                Placed buf(in, offset, n);
                map.apply(buf.data(), n);
                ASSERT_SAME_BYTES(buf.bytes(n), model::convert(options, in))
                    << from.option << " to " << to.option << ", " << n << " bytes at " << offset;
                ASSERT_TRUE(buf.guards_intact());
            }
        }
    }
}

TEST_P(Paths, LetterMapAtEveryAlignment) {
    std::mt19937 rng(2);
    LetterMap map(win_zn, mac_zn); // the most rows: 8 high halves move
    for (std::size_t n : sizes()) {
        Bytes in = random_text(rng, n);
        Bytes expect = model::convert({"-win", "-mac"}, in);
        for (std::size_t offset = 0; offset < 64; offset += (n > 300 ? 7 : 1)) {
            Placed buf(in, offset, n);
            map.apply(buf.data(), n);
            ASSERT_SAME_BYTES(buf.bytes(n), expect) << n << " bytes at " << offset;
            ASSERT_TRUE(buf.guards_intact());
        }
    }
}

TEST_P(Paths, QuotedDecodingAtEveryAlignment) {
    std::mt19937 rng(3);
    for (std::size_t n : sizes()) {
        Bytes in = random_text(rng, n);
        Bytes expect = model::convert({"-MIME"}, in);
        for (std::size_t offset = 0; offset < 64; offset += (n > 300 ? 7 : 1)) {
            Placed buf(in, offset, n);
            Decoded d = decode_quoted(buf.data(), n, true);
            ASSERT_EQ(d.consumed, n);
            ASSERT_SAME_BYTES(buf.bytes(d.produced), expect) << quote(in) << " at " << offset;
            ASSERT_TRUE(buf.guards_intact());
        }
    }
}

// Not at the end of the input, the undecided tail is left for the next block:
// decoding the head, then the tail with the rest of the text, gives the same.
TEST_P(Paths, QuotedDecodingGivesBackOnlyAnUndecidedTail) {
    std::mt19937 rng(4);
    for (std::size_t n : sizes()) {
        Bytes in = random_text(rng, n);
        Placed buf(in, rng() % 64, n);
        Decoded d = decode_quoted(buf.data(), n, false);
        ASSERT_LE(n - d.consumed, InputStream::max_give_back);
        if (d.consumed < n) {
            ASSERT_EQ(in[d.consumed], '=');
        }
        Bytes rest = in.substr(d.consumed);
        Placed tail(rest, rng() % 64, rest.size());
        Decoded e = decode_quoted(tail.data(), rest.size(), true);
        ASSERT_SAME_BYTES(buf.bytes(d.produced) + tail.bytes(e.produced),
                          model::convert({"-MIME"}, in))
            << quote(in);
    }
}

// Only an "=" that the next byte can still decide is given back: one at the
// end, or one before a last digit or CR; before any other last byte it is "="
// itself at once. At every place in the loops' vectors.
TEST_P(Paths, QuotedDecodingGivesBackOnlyWhatTheNextByteCanDecide) {
    const struct {
        const char* tail;
        std::size_t given_back;
    } cases[] = {{"=", 1},   {"=4", 2},    {"=f", 2},  {"=\r", 2}, {"==", 1},
                 {"=G", 0},  {"= ", 0},    {"=\n", 0}, {"=4G", 0}, {"=\rG", 0},
                 {"==G", 0}, {"=\xC4", 0}, {"=3D=", 1}};
    for (const auto& c : cases)
        for (std::size_t before = 0; before < 140; ++before) {
            const Bytes in = Bytes(before, 'a') + c.tail;
            const std::size_t n = in.size();
            Placed buf(in, before % 64, n);
            Decoded d = decode_quoted(buf.data(), n, false);
            ASSERT_EQ(n - d.consumed, c.given_back) << quote(in);
            ASSERT_SAME_BYTES(buf.bytes(d.produced),
                              model::convert({"-MIME"}, in.substr(0, d.consumed)))
                << quote(in);
        }
}

TEST_P(Paths, LineEndsInPieces) {
    std::mt19937 rng(5);
    for (LineEnd mode : {LineEnd::keep, LineEnd::lf, LineEnd::cr, LineEnd::crlf}) {
        const model::Options options = line_end_options(mode);
        for (std::size_t n : sizes()) {
            Bytes in = random_text(rng, n);
            // In place where the form allows it, else into a second buffer; the
            // text cut in pieces of random size, the state carried across.
            bool in_place = mode != LineEnd::crlf && rng() % 2;
            LineEnds le(mode);
            Bytes out;
            for (std::size_t at = 0; at < n;) {
                std::size_t piece =
                    std::min<std::size_t>(n - at, 1 + rng() % (rng() % 3 ? 40 : 400));
                Bytes part = in.substr(at, piece);
                Placed src(part, rng() % 64, piece);
                Placed dst(Bytes(), rng() % 64, 2 * piece);
                std::uint8_t* o = in_place ? src.data() : dst.data();
                std::size_t got = le.convert(src.data(), piece, o);
                ASSERT_LE(got, mode == LineEnd::crlf ? 2 * piece : piece);
                out += in_place ? src.bytes(got) : dst.bytes(got);
                ASSERT_TRUE(src.guards_intact());
                ASSERT_TRUE(dst.guards_intact());
                at += piece;
            }
            ASSERT_SAME_BYTES(out, model::convert(options, in))
                << "mode " << static_cast<int>(mode) << ", " << quote(in);
        }
    }
}

// Line ends around long plain runs, cut in two at every point: a CR at the end
// of one call and its LF at the start of the next among them.
TEST_P(Paths, LineEndsSplitAtEveryPoint) {
    const Bytes x(100, 'x');
    const Bytes text = "ab\r\n" + x + "\n\r" + x + "\r\r\n" + x + "\r" + x + "\n";
    for (LineEnd mode : {LineEnd::lf, LineEnd::cr, LineEnd::crlf}) {
        const Bytes expect = model::convert(line_end_options(mode), text);
        for (std::size_t k = 0; k <= text.size(); ++k) {
            LineEnds le(mode);
            Bytes out;
            for (const Bytes& part : {text.substr(0, k), text.substr(k)}) {
                Placed src(part, k % 64, part.size());
                Placed dst(Bytes(), 0, 2 * part.size());
                out += dst.bytes(le.convert(src.data(), part.size(), dst.data()));
                ASSERT_TRUE(dst.guards_intact());
            }
            ASSERT_SAME_BYTES(out, expect) << "mode " << static_cast<int>(mode) << ", cut at " << k;
        }
    }
}

// The whole block loop through real streams: every mode, every block size up
// to a few vectors and some larger, over inputs where every rule meets the
// block boundaries.
TEST_P(Paths, ConverterAtEveryBlockSize) {
    std::mt19937 rng(6);
    const Bytes input = random_text(rng, 3000);
    for (bool mime : {false, true}) {
        for (LineEnd conv : {LineEnd::keep, LineEnd::lf, LineEnd::cr, LineEnd::crlf}) {
            model::Options options = line_end_options(conv);
            if (mime) options.push_back("-MIME");
            // Any two of the standards, UTF-8 among them, or none.
            const Standard& from = standards[rng() % standards.size()];
            const Standard& to = standards[rng() % standards.size()];
            bool letters = rng() % 4 != 0;
            if (letters) {
                options.emplace_back(from.option);
                options.emplace_back(to.option);
            }
            Bytes expect = model::convert(options, input);
            std::vector<std::size_t> blocks;
            for (std::size_t b = 1; b <= 80; ++b) blocks.push_back(b);
            for (std::size_t b : {127, 128, 129, 1000, 4096, 65536}) blocks.push_back(b);
            for (std::size_t block : blocks)
                ASSERT_SAME_BYTES(test::convert_bytes(options, input, block), expect)
                    << "mime " << mime << ", line ends " << static_cast<int>(conv) << ", "
                    << (letters ? from.option : "") << (letters ? to.option : "") << ", block "
                    << block;
        }
    }
}

// Long runs of one kind: sequences and line ends close together, then far
// apart, as in real text, where the loops take their shortcuts.
TEST_P(Paths, ConverterOnDenseAndSparseText) {
    std::mt19937 rng(7);
    Bytes dense, sparse;
    while (dense.size() < 200000) dense += rng() % 2 ? "=B1" : rng() % 2 ? "=\r\n" : "\r\n=\n";
    while (sparse.size() < 200000) {
        sparse += Bytes(rng() % 300, 'x');
        sparse += random_text(rng, 1 + rng() % 3);
    }
    for (LineEnd conv : {LineEnd::lf, LineEnd::crlf}) {
        model::Options options = line_end_options(conv);
        options.insert(options.end(), {"-MIME", "-isolatin", "-latin2"});
        for (const Bytes* in : {&dense, &sparse})
            for (std::size_t block : {1000, 4096, 65536, 262144})
                ASSERT_SAME_BYTES(test::convert_bytes(options, *in, block),
                                  model::convert(options, *in))
                    << "line ends " << static_cast<int>(conv) << ", block " << block;
    }
}

// A source held while it was looked at stands in the input as more than a
// piece: what is left past the last whole piece (here one byte) is converted
// before the next read, which on a pipe waits for the writer.
TEST(ConverterOnAPipe, WhatStandsPastTheLastPieceIsNotKeptForTheNextRead) {
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    const Bytes text = "abcdefg"; // a piece takes 4 + 2 bytes
    ASSERT_EQ(::write(in_pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    InputStream in(in_pipe[0], 64);
    InputStream::Fill first = in.fill();
    ASSERT_EQ(in.size(), text.size());
    Message result = Message::read_error;
    std::thread run([&] {
        OutputStream out(out_pipe[1]);
        Converter conv(Plan(Request()), 4);
        result = conv.run(in, first, out);
    });
    const Bytes got = read_within(out_pipe[0], text.size(), 20);
    ::close(in_pipe[1]);
    run.join();
    EXPECT_SAME_BYTES(got, text) << "before the input was closed";
    EXPECT_EQ(result, Message::none);
    EXPECT_SAME_BYTES(drain(out_pipe[0]), "");
    ::close(in_pipe[0]);
    ::close(out_pipe[0]);
}

} // namespace
} // namespace zebulo::test
