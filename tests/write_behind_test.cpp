// Writing behind: the output blocks that the letter step converts into are
// written by a thread of their own while the next one is converted. Pieces
// that convert to nothing (soft breaks, a cut sequence, combining marks, an
// undecided "=") must not hand out a block that thread still reads; a thread
// that cannot be made leaves the caller to write.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo {
namespace {

using test::Bytes;

constexpr std::size_t block = 256 * 1024;

// Lines of `format` (with one number in it) up to exactly n bytes.
Bytes lines(const char* format, std::size_t n) {
    Bytes b;
    char line[32];
    for (int i = 0; b.size() < n; ++i)
        b += Bytes(line, std::snprintf(line, sizeof line, format, i));
    b.resize(n);
    return b;
}

// Words of ASCII and of the letters of `s`, separated by spaces and line ends.
Bytes words(const model::Standard& s, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        for (int k = 1 + rng() % 8; k-- > 0;)
            b += rng() % 3 ? Bytes(1, static_cast<char>('a' + rng() % 26))
                           : Bytes(s.letters[rng() % 18]);
        b += rng() % 10 ? ' ' : '\n';
    }
    b.resize(n);
    return b;
}

const model::Standard& standard(const char* option) {
    return *model::find_standard(option);
}

struct RaceText {
    const char* name;
    Bytes text;
    model::Options options;
};

// Texts in which a piece converts to nothing right where the thread writes
// the block before: a block of soft breaks after five blocks of text; an "=G"
// behind the first MiB; a decomposed letter at the end of a long text.
std::vector<RaceText> race_texts() {
    return {
        {"soft breaks",
         lines("line %07d\n", 5 * block) +
             [] {
                 Bytes b;
                 for (int k = 0; k < 131072; ++k) b += "=\n";
                 return b;
             }() +
             lines("LINE %07d\n", 2 * block),
         {"-MIME", "-utf8", "-win"}},
        {"undecided =", words(standard("-win"), 1048575, 7) + "=G", {"-win", "-utf8", "-MIME"}},
        {"combining mark",
         Bytes(1572862, 'a') + "z\xCC\x87", // z and U+0307: a decomposed z-dot
         {"-utf8", "-win"}},
    };
}

TEST(WritingBehind, TextsWithEmptyPiecesComeOutWhole) {
    for (const RaceText& r : race_texts()) {
        const Bytes want = model::convert(r.options, r.text);
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (in_place ? ", in place" : ", direct"));
            test::TempDir dir;
            test::write_file((dir.path() + "/in.txt"), r.text);
            std::vector<std::string> args{"in.txt"};
            if (!in_place) args.push_back("out.txt");
            args.insert(args.end(), r.options.begin(), r.options.end());
            auto run = test::run_zebulo(args, dir.path());
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_SAME_BYTES(test::read_file(dir.path() + (in_place ? "/in.txt" : "/out.txt")),
                              want);
            EXPECT_TRUE(test::work_files(dir).empty());
        }
    }
}

// A text read in pieces, many of which convert to nothing, on every route:
// each piece reaches the program as one read (a packet of a SOCK_SEQPACKET
// socket), and the text is long enough to be written behind.
TEST(WritingBehind, PiecesThatConvertToNothingFromASocket) {
    const Bytes polish_utf8 = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ";
    struct Route {
        model::Options options;
        Bytes body;               // a stretch of text between the pieces that make nothing
        std::vector<Bytes> empty; // pieces that convert to nothing here
    };
    const Bytes win = words(standard("-win"), 3000, 3);
    const std::vector<Route> routes = {
        {{"-utf8", "-latin2"}, polish_utf8, {"\xC4", "\xCC\x81", "\xCC\x81\xCC\x87"}},
        {{"-utf8", "-win", "-MIME"}, polish_utf8, {"=\n", "=\r\n=\n", "=", "=C", "\xC5"}},
        {{"-win", "-utf8", "-MIME"}, win, {"=\n", "=", "=C"}},
        {{"-win", "-utf8", "-CRLF"}, win, {"\r"}},
        {{"-win", "-latin2", "-MIME"}, win, {"=\n", "="}},
        {{"-MIME", "-LF"}, win, {"=\r\n", "\r"}},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(test::joined(r.options));
        // Packets: body, then one that makes nothing, then its rest where it
        // was cut ("=" waits for its digits, C4 for its trail).
        std::vector<Bytes> packets;
        std::mt19937 rng(1);
        std::size_t total = 0;
        while (total < 6 * block) {
            Bytes body = r.body.substr(0, 1 + rng() % r.body.size());
            for (int k = 0; k < 4; ++k) body += r.body;
            const Bytes& empty = r.empty[rng() % r.empty.size()];
            Bytes rest = empty == "=" ? "3D" : empty == "=C" ? "4" : empty == "\xC4" ? "\x85" : "";
            if (empty == "\xC5" && r.options[1] == "-win") rest = "\xBC";
            if (empty == "\r") rest = "\n";
            for (const Bytes& p : {body, empty, rest})
                if (!p.empty()) packets.push_back(p), total += p.size();
        }
        Bytes text;
        for (const Bytes& p : packets) text += p;
        const Bytes want = model::convert(r.options, text);

        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        test::TempDir dir;
        std::vector<std::string> argv{"zebulo", "/dev/stdin", "out.txt"};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        test::Spawn s(test::zebulo_binary(), argv, dir.path());
        s.in = sv[0];
        pid_t pid = test::launch(s);
        ::close(sv[0]);
        std::thread feed([&] {
            for (const Bytes& p : packets)
                if (::send(sv[1], p.data(), p.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(p.size()))
                    break;
            ::close(sv[1]);
        });
        const int status = test::wait_bounded(pid, 120);
        feed.join();
        EXPECT_EQ(status, 0);
        EXPECT_SAME_BYTES(test::read_file((dir.path() + "/out.txt")), want);
    }
}

int refused_starts = 0;
int refuse_to_start(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    ++refused_starts;
    return EAGAIN;
}

// No thread can be had: every block is written by the caller, whole and in
// order, and no thread that was never made is waited for.
TEST(WritingBehind, WithoutAThreadTheCallerWrites) {
    const Writing before = test::writing;
    test::writing = Writing{1, 0, &refuse_to_start};
    const Bytes text = words(standard("-win"), 600000, 5);
    for (const model::Options& o :
         {model::Options{"-win", "-utf8"}, model::Options{"-utf8", "-latin2", "-MIME"}}) {
        const Bytes input = o[0] == "-utf8" ? model::convert({"-win", "-utf8"}, text) : text;
        for (std::size_t b : {std::size_t{7}, std::size_t{4096}, block}) {
            refused_starts = 0;
            EXPECT_SAME_BYTES(test::convert_bytes(o, input, b), model::convert(o, input))
                << test::joined(o) << ", block " << b;
            EXPECT_EQ(refused_starts, 1) << "one try, then the caller writes";
        }
    }
    test::writing = before;
}

} // namespace
} // namespace zebulo
