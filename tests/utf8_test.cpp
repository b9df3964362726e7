// UTF-8 as a standard: the conversion into and out of it against the model at
// every block size and on every code path, the vector loops against the plain
// ones, and real Polish text against iconv and the model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/stat.h>
#include <vector>

#include "cpu.hpp"
#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "utf8.hpp"

namespace zebulo::test {
namespace {

// The model's UTF-8 forms of the 18 letters, in position order.
const model::Standard& utf8_model() {
    return *model::find_standard("-utf8");
}

class Utf8Paths : public OnEachPath {};

INSTANTIATE_TEST_SUITE_P(Each, Utf8Paths, ::testing::ValuesIn(all_paths), path_param_name);

std::string words(const model::Options& o) {
    std::string s;
    for (const std::string& w : o) s += w + " ";
    return s;
}

// Where the rules say the exact bytes, `want` holds them too, so that the
// model is held to them as well as the program.
struct Case {
    model::Options options;
    Bytes input;
    Bytes want;        // empty: whatever the model gives
    bool lost = false; // some character became '?' (exit status 4)
};

const Case cases[] = {
    // Into UTF-8: the source's 18 codes, each its letter's two bytes.
    {{"-isolatin", "-utf8"},
     "\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC",
     "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBC\xC5\xBA"
     "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xBB\xC5\xB9"},
    // Every other byte becomes its character of the page.
    {{"-win", "-utf8"}, "a \x96 \x84x\x94", "a \xE2\x80\x93 \xE2\x80\x9Ex\xE2\x80\x9D"},
    {{"-win", "-utf8"}, "\x81\x83\x88\x90\x98", "\xC2\x81\xC2\x83\xC2\x88\xC2\x90\xC2\x98"},
    {{"-win", "-utf8"}, "\x84Za\xBF\xF3\xB3\xE6 g\xEA\x9C\xB9 ja\x9F\xF1\x94 \xE9\x96\x80", ""},
    {{"-mzv", "-utf8"},
     "\x9C\x9E\xA6\xA7\xC9\x8D",
     "\xC5\x81\xC5\x9B\xC5\xBA\xC5\xBC\xE2\x95\x94\xC4\x87"},
    {{"-fidomzv", "-utf8"}, "\x87\x8D", "\xC4\x87\xC3\xAC"},
    {{"-amigapl", "-utf8"}, "\xC2\xE2\xE9\x85", "\xC4\x84\xC4\x85\xC3\xA9\xC2\x85"},
    {{"-kwu", "-utf8"}, "\xE6\xE9", "\xC4\x85\xC3\xA9"},
    // -bez has no page: its bytes above 127 stay.
    {{"-bez", "-utf8"},
     "zoo Zebra\xE9",
     "\xC5\xBC\xC3\xB3\xC3\xB3 \xC5\xBB\xC4\x99\x62r\xC4\x85\xE9"},
    {{"-mac", "-utf8", "-CRLF"}, "\x88\n\x88\r\n\r\x8F\xA5", ""},
    {{"-kwu", "-utf8", "-CR"}, "\xE6\xE7\n\xFB\xDB\r\n", ""},
    // Nothing adds a byte-order mark, nor treats the bytes of one as one.
    {{"-win", "-utf8"}, "\xEF\xBB\xBF\xB9", "\xC4\x8F\xC2\xBB\xC5\xBC\xC4\x85"},
    // Out of UTF-8: the 18 pairs become the destination's codes.
    {{"-utf8", "-latin2"},
     "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBC\xC5\xBA"
     "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xBB\xC5\xB9",
     "\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D"},
    {{"-utf8", "-bez"}, "\xC5\xBC\xC5\xBA\xC5\xBB\xC5\xB9 \xC5\x9B", "zzZZ s"},
    {{"-utf8", "-mzv"}, "\xC4\x87", "\x8D"},
    {{"-utf8", "-fidomzv"}, "\xC4\x87", "\x87"},
    // Characters the page has.
    {{"-utf8", "-win"},
     "\xE2\x80\x9Ex\xE2\x80\x9D \xE2\x80\x93\xE2\x82\xAC\xC2\xAD",
     "\x84x\x94 \x96\x80\xAD"},
    {{"-utf8", "-latin2"}, "\xE2\x95\x94\xC2\xAD\xC3\xA9", "\xC9\xF0\x82"},
    // Decomposed input: a letter and its marks are the letter the page has.
    {{"-utf8", "-win"},
     "z\xCC\x87Z\xCC\x87o\xCC\x81"
     "e\xCC\xA8"
     "e\xCC\x81",
     "\xBF\xAF\xF3\xEA\xE9"},
    {{"-utf8", "-mzv"}, "z\xCC\x87s\xCC\x81", "\xA7\x9E"},
    {{"-utf8", "-bez"}, "a\xCC\xA8L", "aL"},
    // Decomposable characters the page lacks: marks come off the end.
    {{"-utf8", "-win"},
     "\xC7\x96\xE1\xBA\xAF"
     "a\xCC\x88\xCC\x84",
     "\xFC\xE3\xE4"},
    {{"-utf8", "-bez"}, "\xC3\xA9\xC5\x99", "er"},
    {{"-utf8", "-mzv"}, "\xC5\x99\xC3\xA9", "r\x82"},
    // ASCII forms.
    {{"-utf8", "-latin2"},
     "\xE2\x80\x9E\xE2\x80\x9D\xE2\x80\x93\xE2\x80\xA6\xE2\x80\xA2",
     "\"\"-...*"},
    {{"-utf8", "-bez"},
     "\xC3\x9F \xC3\xA6\xC3\x86 \xC5\x93\xC5\x92 \xC3\xB8\xC3\x98 \xC4\x91\xC4\x90 \xC4\xB1 "
     "\xE2\x80\x98\xE2\x80\x99\xCA\xBC\xE2\x80\xB2\xE2\x80\xB3 \xE2\x80\x94\xE2\x88\x92",
     "ss aeAE oeOE oO dD i ''''\" --"},
    {{"-utf8", "-bez"},
     "a\xC2\xA0"
     "b\xE2\x80\x89"
     "c\xE3\x80\x80"
     "d\xE2\x80\xAF"
     "e",
     "a b c d e"},
    // Left out: the soft hyphen, zero-width characters, a byte-order mark not
    // at the start, a mark left over once its letter was written.
    {{"-utf8", "-bez"},
     "a\xC2\xAD"
     "b\xE2\x80\x8B"
     "c\xE2\x80\x8D"
     "d\xE2\x81\xA0"
     "e\xEF\xBB\xBF"
     "f",
     "abcdef"},
    {{"-utf8", "-win"}, "\xC3\xA9\xCC\x81x\xCC\x81\xCC\x82z\n", "\xE9xz\n"},
    // Nothing else fits: '?', one per character, and exit status 4.
    {{"-utf8", "-win"},
     "a\xE6\x97\xA5\xF0\x9F\x98\x80"
     "b",
     "a??b",
     true},
    {{"-utf8", "-latin2"}, "\xE6\x97\xA5", "?", true},
    // A combining mark with no character before it is left out.
    {{"-utf8", "-win"},
     "\xCC\x81"
     "a",
     "a"},
    // A mark that changes what a character says is never left out: the
    // character it makes (precomposed or not) is written, or its plain form.
    {{"-utf8", "-latin2"}, "a \xE2\x89\xA0 b a =\xCC\xB8 b", "a != b a != b"},
    {{"-utf8", "-win"}, "\xE2\x89\xAE\xE2\x89\xAF<\xCC\xB8>\xCC\xB8", "!<!>!<!>"},
    {{"-utf8", "-mzv"}, "\xE2\x89\xA2\xE2\x89\xA1\xCC\xB8\xE2\x89\xA1", "!==!==\xF0"},
    {{"-utf8", "-mac"}, "\xE2\x89\xA0=\xCC\xB8", "\xAD\xAD"},
    {{"-utf8", "-bez"}, "\xE2\x89\xA0", "!="},
    {{"-utf8", "-isolatin"}, "=\xCC\xB8\xCC\x81", "!="},
    // Where nothing keeps it, '?' and exit status 4: a slash, a stroke, an
    // overline over a character that has no such form, ⊄, such a mark alone,
    // after four marks, or after a line end.
    {{"-utf8", "-latin2"}, "x\xCC\xB8", "?", true},
    {{"-utf8", "-win"}, "5\xCC\xB6", "?", true},
    {{"-utf8", "-win"}, "A\xCC\x85", "?", true},
    {{"-utf8", "-win"}, "\xE2\x8A\x84", "?", true},
    {{"-utf8", "-win"},
     "\xCC\xB8"
     "a",
     "?a",
     true},
    // A control (a line end, a tab, DEL, C1) takes no marks: those after it
    // are marks after no character, left out.
    {{"-utf8", "-win"}, "z\n\xCC\x87\xCC\x81\t\xCC\x81", "z\n\t"},
    {{"-utf8", "-isolatin"}, "\xC2\x85\xCC\x87z\x7F\xCC\x87", "\x85z\x7F"},
    {{"-utf8", "-win"}, "a\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\xB8", "?", true},
    {{"-utf8", "-win"}, "\n\xCC\xB8", "\n?", true},
    // Plain forms: what iconv writes for a character the page lacks, where
    // it keeps the meaning.
    {{"-utf8", "-latin2"},
     "\xE2\x82\xAC \xC2\xBD \xE2\x84\xA2 \xEF\xAC\x81 \xC2\xA9 \xE2\x86\x92 \xE2\x91\xA0 "
     "H\xE2\x82\x82O",
     "EUR  1/2 (TM) fi (C) -> (1) H2O"},
    // Not where it changes it: µ as u, an exponent on the line. A page that
    // has the character writes it.
    {{"-utf8", "-latin2"}, "5\xC2\xB5m 10\xC2\xB2", "5?m 10?", true},
    {{"-utf8", "-win"}, "5\xC2\xB5m", "5\xB5m"},
    {{"-utf8", "-mzv"}, "10\xC2\xB2", "10\xFD"},
    // Ill-formed bytes pass as they are: overlong forms, surrogates, beyond
    // U+10FFFF, sequences cut short, lone trails.
    {{"-utf8", "-win"},
     "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80",
     "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80"},
    {{"-utf8", "-win"},
     "\xE2\x82"
     "A\x85\xF0\x9F\x98\xC4\x85\xC4",
     "\xE2\x82"
     "A\x85\xF0\x9F\x98\xB9\xC4"},
    {{"-utf8", "-isolatin"},
     "\xE2\x80\x9E\xC3\xA9\xC0\x81\x85\xC4\xC4\x85\xC5\x82\xC5\xC3\xB3\xE2\x82\xAC\xF0\x9F\x98\x80"
     "\xC4",
     "\"\xE9\xC0\x81\x85\xC4\xB1\xB3\xC5\xF3"
     "EUR?\xC4",
     true},
    // A line end between two bytes keeps them apart; line ends come first.
    {{"-utf8", "-win", "-LF"}, "\xC4\r\n\x85\xC4\x85\r\n", "\xC4\n\x85\xB9\n"},
    {{"-utf8", "-win", "-CRLF"}, "\xC4\n\x85\xC5\x9B\n", "\xC4\r\n\x85\x9C\r\n"},
    // The byte-order mark: left out going into another standard, kept with
    // -utf8 -utf8.
    {{"-utf8", "-win"}, "\xEF\xBB\xBF\xC4\x85", "\xB9"},
    {{"-utf8", "-win"}, "\xEF\xBB\xBF", ""},
    {{"-utf8", "-win"}, "\xEF\xBB\xBF\xEF\xBB\xBF", ""},
    {{"-utf8", "-win"}, "\xEF\xBB\xC4\x85", "\xEF\xBB\xB9"},
    {{"-utf8", "-win"}, "\xEF", "\xEF"},
    {{"-utf8", "-win", "-MIME"}, "=EF=BB=BF=C4=85", "\xB9"},
    {{"-utf8", "-utf8"},
     "\xEF\xBB\xBF\xC4\x85\xC4\xE6\x97\xA5",
     "\xEF\xBB\xBF\xC4\x85\xC4\xE6\x97\xA5"},
    // "=XX" decoding first: a soft line break or "=XX" inside a sequence joins it.
    {{"-MIME", "-utf8", "-isolatin"}, "=C4=\r\n=85=C4=\n=85=C4\n=85", "\xB1\xB1\xC4\n\x85"},
    {{"-MIME", "-utf8", "-win"}, "=E2=80=\r\n=9E\xE2=80=9Dz=\n=CC=87", "\x84\x94\xBF"},
    {{"-MIME", "-utf8", "-win"}, "=F0=9F=\n=98=80", "?", true},
    {{"-MIME", "-utf8", "-win", "-LF"}, "Za=C5=BC=C3=B3=C5=82=C4=87 g=C4=99=C5=9Bl=C4=85=\r\n", ""},
    {{"-latin2", "-utf8", "-MIME"}, "=A5=3D=\n\xA5=C9", "\xC4\x85=\xC4\x85\xE2\x95\x94"},
    {{"-utf8", "-win"}, "", ""},
    {{"-win", "-utf8"}, "", ""},
};

TEST_P(Utf8Paths, CasesAtEveryBlockSize) {
    for (const Case& c : cases) {
        bool model_lost = false;
        const Bytes want = model::convert(c.options, c.input, &model_lost);
        if (!c.want.empty() || c.input.empty()) {
            ASSERT_SAME_BYTES(want, c.want) << "the model, " << words(c.options);
            ASSERT_EQ(model_lost, c.lost) << "the model, " << words(c.options) << quote(c.input);
        }
        std::vector<std::size_t> blocks{default_block};
        for (std::size_t b = 1; b <= c.input.size() + 2; ++b) blocks.push_back(b);
        for (std::size_t block : blocks) {
            bool lost = !model_lost;
            ASSERT_SAME_BYTES(convert_bytes(c.options, c.input, block, &lost), want)
                << words(c.options) << "block " << block << ", input " << quote(c.input);
            ASSERT_EQ(lost, model_lost) << words(c.options) << "block " << block;
        }
    }
}

const Standard& standard_named(std::string_view option) {
    for (const Standard& s : standards)
        if (s.option == option) return s;
    throw std::invalid_argument(std::string(option));
}

// The text cut in two at every point, the first piece not the last: what a
// piece leaves undecided (a sequence begun, marks that may follow) is carried.
TEST_P(Utf8Paths, CasesSplitAtEveryPoint) {
    for (const Case& c : cases) {
        if (c.options.size() != 2 || c.options[0] != "-utf8" || c.options[1] == "-utf8") continue;
        const Standard& to = standard_named(c.options[1]);
        const FromUtf8 t(*to.table, to.page);
        const Bytes want = model::convert(c.options, c.input);
        auto in = reinterpret_cast<const std::uint8_t*>(c.input.data());
        for (std::size_t k = 0; k <= c.input.size(); ++k) {
            Utf8Reader r;
            Bytes got(Utf8Reader::max_output(k) + Utf8Reader::max_output(c.input.size() - k), '\0');
            auto out = reinterpret_cast<std::uint8_t*>(got.data());
            std::size_t n = r.convert(t, in, k, false, out);
            n += r.convert(t, in + k, c.input.size() - k, true, out + n);
            got.resize(n);
            ASSERT_SAME_BYTES(got, want) << words(c.options) << "split at " << k;
        }
    }
}

// A piece is written as far as the bytes after it can no longer change it: up
// to the last character that takes marks, which waits with the marks after it;
// a control (a line end, a tab, DEL, C1) takes none and is written at once,
// and a mark after one stands for itself; the character before a sequence cut
// short after a lead below CC (below U+0300: never a mark) is complete too.
// The text cut at every point, against the model of the part that is decided;
// long ASCII runs bring the vector loops in.
TEST_P(Utf8Paths, APieceIsWrittenAsFarAsTheNextBytesCannotChangeIt) {
    enum Kind { base, mark, control };
    struct Item {
        Bytes bytes;
        Kind kind;
    };
    std::vector<Item> items;
    auto chars = [&items](const Bytes& s) {
        for (std::size_t i = 0; i < s.size();) {
            std::size_t j = i + 1;
            while (j < s.size() && (s[j] & 0xC0) == 0x80) ++j;
            items.push_back({s.substr(i, j - i), base});
            i = j;
        }
    };
    chars("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85");
    items.push_back({"\n", control});
    items.push_back({"\xCC\x87", mark});
    items.push_back({"\xCC\x81", mark});
    chars("z");
    items.push_back({"\xCC\x87", mark});
    items.push_back({"\t", control});
    chars(Bytes(70, 'x'));
    items.push_back({"\r", control});
    items.push_back({"\n", control});
    items.push_back({"\xC2\x85", control});
    items.push_back({"\xCC\x81", mark});
    chars("e");
    items.push_back({"\xCC\xA8", mark});
    items.push_back({"\x7F", control});
    chars("\xE2\x80\x9E"
          "a\xC3\xB3");
    items.push_back({"\x1B", control});
    items.push_back({"\xE2\x83\x92", mark}); // U+20D2, of three bytes
    chars(Bytes(40, 'y') + "\xC5\xBC");
    items.push_back({"\n", control});
    Bytes text;
    for (const Item& i : items) text += i.bytes;
    auto in = reinterpret_cast<const std::uint8_t*>(text.data());
    for (const char* dest : {"-win", "-isolatin", "-latin2", "-bez"}) {
        const model::Options o = {"-utf8", dest};
        const Standard& to = standard_named(dest);
        const FromUtf8 t(*to.table, to.page);
        const Bytes whole = model::convert(o, text);
        for (std::size_t k = 0; k <= text.size(); ++k) {
            // The items that end by k, and the bytes they take.
            std::size_t ended = 0, at = 0;
            while (ended < items.size() && at + items[ended].bytes.size() <= k)
                at += items[ended++].bytes.size();
            const bool lead_below_marks =
                at < k && static_cast<unsigned char>(items[ended].bytes[0]) < 0xCC;
            std::size_t decided = ended;
            if (ended && items[ended - 1].kind != control && !lead_below_marks) {
                // The character that the marks at the end belong to, and they, wait.
                std::size_t b = ended - 1;
                while (items[b].kind == mark && b > 0 && items[b - 1].kind != control) --b;
                decided = b;
            }
            Bytes part;
            for (std::size_t i = 0; i < decided; ++i) part += items[i].bytes;
            Utf8Reader r;
            Bytes got(text.size() + 16, '\0');
            auto out = reinterpret_cast<std::uint8_t*>(got.data());
            std::size_t n = r.convert(t, in, k, false, out);
            ASSERT_SAME_BYTES(got.substr(0, n), model::convert(o, part))
                << dest << ", the first " << k << " bytes";
            n += r.convert(t, in + k, text.size() - k, true, out + n);
            got.resize(n);
            ASSERT_SAME_BYTES(got, whole) << dest << ", split at " << k;
        }
    }
}

// -utf8 on the command line: a standard like the others, in any letter case,
// spelt whole, refused as a third; the program answers as the model says.
TEST(Utf8CommandLine, AStandardLikeTheOthers) {
    TempDir dir;
    write_file(dir / "a.txt", "\xB1");
    const std::vector<std::vector<std::string>> lines = {
        {"a.txt", "b.txt", "-isolatin", "-UTF8"},
        {"a.txt", "-Utf8", "b.txt", "-utf8"},
        {"a.txt", "b.txt", "-utf8"},
        {"a.txt", "b.txt", "-win", "-utf8", "-utf8"},
        {"a.txt", "b.txt", "-utf8", "-win", "-mac"},
        {"a.txt", "b.txt", "-utf", "-win"},
        {"a.txt", "b.txt", "-utf-8", "-win"},
    };
    for (const auto& args : lines) {
        const model::Command c = model::check(args, static_cast<int>(args.size() + 1));
        const RunResult r = run_zebulo(args, dir.path());
        EXPECT_EQ(r.status, model::status(c.outcome)) << words(args);
        EXPECT_EQ(r.out, model::message(c.outcome)) << words(args);
        if (c.outcome == model::Outcome::run) {
            EXPECT_SAME_BYTES(read_file(dir / "b.txt"), model::convert(c.options, "\xB1"))
                << words(args);
        }
    }
    EXPECT_EQ(model::check(lines[0], 5).outcome, model::Outcome::run);
    EXPECT_EQ(model::check(lines[3], 6).outcome, model::Outcome::bad_arguments);
}

// Every byte value and every pair of a lead and a trail byte, both ways with
// every byte standard, at a few block sizes, against the model.
TEST_P(Utf8Paths, EveryByteAndPairWithEveryStandard) {
    Bytes bytes, pairs;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    for (int lead = 0xC2; lead <= 0xC6; ++lead)
        for (int trail = 0x7F; trail <= 0xC0; ++trail) {
            pairs += static_cast<char>(lead);
            pairs += static_cast<char>(trail);
        }
    for (const model::Standard& s : model::standards) {
        const std::string other(s.option);
        for (const model::Options& o : {model::Options{other, "-utf8"}, {"-utf8", other}})
            for (const Bytes& text : {bytes, pairs, pairs.substr(1)})
                for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                          std::size_t{100}, default_block})
                    ASSERT_SAME_BYTES(convert_bytes(o, text, block), model::convert(o, text))
                        << words(o) << "block " << block;
    }
}

// Random text rich in lead bytes, trails and the letters of both sides, in
// pieces of random sizes through every line-end form and decoding.
TEST_P(Utf8Paths, RandomTextInAllSettings) {
    std::mt19937 rng(7);
    Bytes pool = "\xC3\xC4\xC5\xEF\xBB\xBF\x80\x85\x87\x99\x9B\xBC\xBA\x93\xB3\r\n=C4=85a ";
    for (const model::Standard& s : model::standards)
        for (std::string_view code : s.letters) pool += code;
    for (int round = 0; round < 60; ++round) {
        Bytes text(rng() % 700, '\0');
        for (char& ch : text)
            ch = rng() % 5 ? pool[rng() % pool.size()] : static_cast<char>(rng() % 256);
        if (round % 3 == 0) text = "\xEF\xBB\xBF" + text;
        const model::Standard& s = model::standards[rng() % model::standard_count];
        model::Options o{std::string(s.option), "-utf8"};
        if (rng() % 2) std::swap(o[0], o[1]);
        if (rng() % 2) o.push_back("-MIME");
        if (int e = rng() % 4) o.push_back(std::string(model::line_end_options[e - 1]));
        std::size_t block = 1 + rng() % (rng() % 2 ? 9 : 300);
        ASSERT_SAME_BYTES(convert_bytes(o, text, block), model::convert(o, text))
            << words(o) << "block " << block << ", input " << quote(text);
    }
}

Bytes random_utf8_text(std::mt19937& rng, std::size_t n, const LetterTable& table) {
    Bytes pool = "\xC3\xC4\xC5\x81\x84\x85\x93\x99\xBC\xBF abc\n";
    for (std::string_view code : utf8_model().letters) pool += code;
    for (std::size_t k = 0; k < letter_count; ++k) pool += static_cast<char>(table[k]);
    return random_text(rng, n, pool);
}

// The loop of each path against the plain one, at every alignment and many
// lengths, both into a buffer of its own and (out of UTF-8) in place; nothing
// written outside the output's room.
TEST_P(Utf8Paths, LoopsAgreeWithThePlainOnesAtEveryAlignment) {
    std::mt19937 rng(3);
    for (const Standard& s : standards) {
        if (s.utf8()) continue;
        const ToUtf8 to(*s.table, s.page);
        const FromUtf8 from(*s.table, s.page);
        for (std::size_t n = 0; n < 300; n += (n > 140 ? 13 : 1)) {
            for (std::size_t offset = 0; offset < 64; offset += (n > 140 ? 9 : 1)) {
                Bytes text = random_utf8_text(rng, n, *s.table);
                auto in = reinterpret_cast<const std::uint8_t*>(text.data());

                Bytes want(3 * n + 1, '\0');
                want.resize(
                    to_utf8_portable(to, in, n, reinterpret_cast<std::uint8_t*>(want.data())));
                Placed out(Bytes(), offset, 3 * n + 1);
                std::size_t got = to_utf8_blocks(to, in, n, out.data());
                ASSERT_TRUE(out.guards_intact())
                    << s.option << " into UTF-8, " << n << " at " << offset;
                ASSERT_SAME_BYTES(out.bytes(got), want)
                    << s.option << " into UTF-8, " << n << " at " << offset;

                want.assign(n, '\0');
                std::size_t wrote = 0;
                const std::size_t used = from_utf8_portable(
                    from, in, n, reinterpret_cast<std::uint8_t*>(want.data()), wrote);
                want.resize(wrote);
                Placed place(text, offset, n);
                ASSERT_EQ(from_utf8_blocks(from, place.data(), n, place.data(), got), used)
                    << s.option << " out of UTF-8, " << n << " at " << offset;
                ASSERT_TRUE(place.guards_intact())
                    << s.option << " out of UTF-8, " << n << " at " << offset;
                ASSERT_SAME_BYTES(place.bytes(got), want)
                    << s.option << " out of UTF-8 in place, " << n << " at " << offset;
            }
        }
    }
}

// Out of UTF-8, text dense with the characters of the destination's page (each
// byte of it through the model into UTF-8), in runs of many lengths broken by
// what the loops leave to the reader: a combining mark, characters of three and
// four bytes that no page has, overlong forms, a surrogate, stray, cut and
// impossible bytes. The loop of each path agrees with the plain one at every
// alignment, in place, and the whole conversion with the model.
TEST_P(Utf8Paths, LoopsOutOfUtf8AgreeOnEveryCharacterOfThePage) {
    std::mt19937 rng(5);
    const Bytes breaks[] = {"\xCC\x81",     "e\xCC\x81",    "\xE4\xB8\x80", "\xF0\x9F\x98\x80",
                            "\xE0\x80\x80", "\xE0\x83\xA9", "\xC0\xAF",     "\xC1\xA9",
                            "\xED\xA0\x80", "\xEF\xBF\xBF", "\xEF\xBB\xBF", "\x80",
                            "\xBF\xBF",     "\xE2\x94",     "\xC5",         "\xF8"};
    const std::size_t runs[] = {0, 1, 2, 10, 31, 33, 100, 400};
    for (const model::Standard& m : model::standards) {
        const std::string option(m.option);
        if (option == "-utf8") continue;
        std::vector<Bytes> pool{"a", " ", "\n", "Z"};
        for (int b = 0x80; b < 0x100; ++b)
            pool.push_back(model::convert({option, "-utf8"}, Bytes(1, static_cast<char>(b))));
        const Standard& s = standard_named(option);
        const FromUtf8 from(*s.table, s.page);
        for (int round = 0; round < 10; ++round) {
            Bytes text;
            for (int run = 0; run < 8; ++run) {
                for (std::size_t k = runs[rng() % std::size(runs)]; k > 0; --k)
                    text += pool[rng() % pool.size()];
                text += breaks[rng() % std::size(breaks)];
            }
            const std::size_t n = text.size();
            Bytes want(n, '\0');
            std::size_t wrote = 0;
            const std::size_t used =
                from_utf8_portable(from, reinterpret_cast<const std::uint8_t*>(text.data()), n,
                                   reinterpret_cast<std::uint8_t*>(want.data()), wrote);
            want.resize(wrote);
            for (std::size_t offset = 0; offset < 64; offset += 5) {
                Placed place(text, offset, n);
                std::size_t got = 0;
                ASSERT_EQ(from_utf8_blocks(from, place.data(), n, place.data(), got), used)
                    << option << ", " << n << " at " << offset << ": " << quote(text);
                ASSERT_TRUE(place.guards_intact()) << option << ", " << n << " at " << offset;
                ASSERT_SAME_BYTES(place.bytes(got), want)
                    << option << ", " << n << " at " << offset;
            }
            const model::Options o{"-utf8", option};
            for (std::size_t block : {std::size_t{1} + rng() % 70, default_block}) {
                bool lost = false, model_lost = false;
                ASSERT_SAME_BYTES(convert_bytes(o, text, block, &lost),
                                  model::convert(o, text, &model_lost))
                    << option << ", block " << block << ", input " << quote(text);
                ASSERT_EQ(lost, model_lost) << option << ", block " << block;
            }
        }
    }
}

// Out of UTF-8, every byte before the second byte of each letter, at every
// place in the loops' steps of 64 bytes and across them, among letters and
// ASCII, also after and before 64 bytes of ASCII: only the letter's own first
// byte makes it the letter. The loop of each path agrees with the plain one.
TEST_P(Utf8Paths, LoopsOutOfUtf8TakeALetterOnlyAfterItsOwnLead) {
    const Standard& s = standard_named("-isolatin");
    const FromUtf8 from(*s.table, s.page);
    for (const auto& letter : utf8_zn)
        for (int b = 0; b < 256; ++b)
            for (std::size_t at = 0; at < 98; ++at) {
                Bytes text = Bytes(at, 'a') + static_cast<char>(b) + static_cast<char>(letter[1]) +
                             "\xC5\x82\xC3\x93" + Bytes(70, 'z');
                const std::size_t n = text.size();
                Bytes want(n, '\0');
                std::size_t wrote = 0, got = 0;
                const std::size_t used =
                    from_utf8_portable(from, reinterpret_cast<const std::uint8_t*>(text.data()), n,
                                       reinterpret_cast<std::uint8_t*>(want.data()), wrote);
                want.resize(wrote);
                Placed place(text, 0, n);
                ASSERT_EQ(from_utf8_blocks(from, place.data(), n, place.data(), got), used)
                    << quote(text);
                ASSERT_SAME_BYTES(place.bytes(got), want) << quote(text);
            }
}

// Into UTF-8, text where runs dense with other characters (every byte random)
// alternate with runs of ASCII and letters only, of lengths around the vector
// sizes and past the longest stretch a vector loop hands to the plain loop:
// each path leaves its vectors for the plain loop and comes back to them.
TEST_P(Utf8Paths, LoopsIntoUtf8AgreeOnDenseAndSparseOtherCharacters) {
    std::mt19937 rng(11);
    const std::size_t dense[] = {1, 2, 40, 130, 700, 2100, 5000};
    const std::size_t clean[] = {0, 1, 31, 32, 64, 65, 200, 1500};
    for (const Standard& s : standards) {
        if (s.utf8()) continue;
        const ToUtf8 to(*s.table, s.page);
        Bytes letters = "abc \n";
        for (std::size_t k = 0; k < letter_count; ++k) letters += static_cast<char>((*s.table)[k]);
        for (int round = 0; round < 12; ++round) {
            Bytes text;
            for (int run = 0; run < 6; ++run) {
                Bytes other(dense[rng() % std::size(dense)], '\0');
                for (char& c : other) c = static_cast<char>(rng() % 256);
                text += other;
                text += random_text(rng, clean[rng() % std::size(clean)], letters);
            }
            const std::size_t n = text.size();
            auto in = reinterpret_cast<const std::uint8_t*>(text.data());
            Bytes want(3 * n + 1, '\0');
            want.resize(to_utf8_portable(to, in, n, reinterpret_cast<std::uint8_t*>(want.data())));
            for (std::size_t offset = 0; offset < 64; offset += 7) {
                Placed out(Bytes(), offset, 3 * n + 1);
                std::size_t got = to_utf8_blocks(to, in, n, out.data());
                ASSERT_TRUE(out.guards_intact()) << s.option << ", " << n << " at " << offset;
                ASSERT_SAME_BYTES(out.bytes(got), want)
                    << s.option << ", " << n << " at " << offset;
            }
        }
    }
}

// Real Polish text: manual pages of the manpages-pl package; empty where one
// is missing.
Bytes real_text() {
    Bytes text;
    for (const char* page : {"bash", "ls", "grep"}) {
        const Bytes one = polish_manual_page(page);
        if (one.empty()) return {};
        text += one;
    }
    return text;
}

// The text with only its ASCII and the 18 letters left, which iconv takes
// into each of the four byte standards it knows.
Bytes ascii_and_letters(const Bytes& text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i];
            continue;
        }
        for (std::string_view code : utf8_model().letters)
            if (std::string_view(text).substr(i).starts_with(code)) {
                out += code;
                ++i;
                break;
            }
    }
    return out;
}

class RealText : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tool_present("/usr/bin/iconv")) GTEST_SKIP() << "no iconv";
        text_ = real_text();
        if (text_.empty()) GTEST_SKIP() << "no manpages-pl";
        cut_ = ascii_and_letters(text_);
        write_file(dir_ / "whole.txt", text_);
        write_file(dir_ / "cut.txt", cut_);
    }
    Bytes iconv(const std::string& from, const std::string& to, const std::string& file) {
        Finished f = run(Spawn("/usr/bin/iconv", {"iconv", "-f", from, "-t", to, dir_ / file}));
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out;
    }
    // What the program writes into out.txt; `status`: the exit status it must end with.
    Bytes zebulo(const std::vector<std::string>& args, int status = 0) {
        write_file(dir_ / "out.txt", "");
        RunResult r = run_zebulo(args, dir_.path());
        EXPECT_EQ(r.status, status) << r.out;
        EXPECT_EQ(r.out, "");
        return read_file(dir_ / "out.txt");
    }

    TempDir dir_;
    Bytes text_, cut_;
};

const struct {
    const char* option;
    const char* iconv_name;
} peers[] = {{"-isolatin", "ISO-8859-2"},
             {"-latin2", "CP852"},
             {"-win", "CP1250"},
             {"-mac", "MAC-CENTRALEUROPE"}};

TEST_F(RealText, BothWaysAsIconv) {
    ASSERT_GT(cut_.size(), default_block) << "the text spans blocks";
    ASSERT_NE(cut_, text_) << "the text holds other characters than the 18 letters";
    for (const auto& p : peers) {
        const Bytes bytes = iconv("UTF-8", p.iconv_name, "cut.txt");
        EXPECT_SAME_BYTES(zebulo({"cut.txt", "-utf8", "out.txt", p.option}), bytes) << p.option;
        write_file(dir_ / "bytes.txt", bytes);
        EXPECT_SAME_BYTES(zebulo({"bytes.txt", p.option, "out.txt", "-utf8"}), cut_) << p.option;
        EXPECT_SAME_BYTES(iconv(p.iconv_name, "UTF-8", "bytes.txt"), cut_) << p.option;
    }
}

TEST_F(RealText, WholeTextAsTheModel) {
    for (const model::Standard& s : model::standards) {
        const std::string other(s.option);
        bool lost = false;
        const Bytes want = model::convert({"-utf8", other, "-CRLF"}, text_, &lost);
        EXPECT_SAME_BYTES(zebulo({"whole.txt", "-utf8", "out.txt", other, "-CRLF"}, lost ? 4 : 0),
                          want)
            << other;
        EXPECT_SAME_BYTES(zebulo({"whole.txt", other, "out.txt", "-utf8"}),
                          model::convert({other, "-utf8"}, text_))
            << other;
    }
}

// Out of UTF-8 and back gives the text again, through every standard that
// keeps the 18 letters apart (-bez does not).
TEST_F(RealText, RoundTrips) {
    for (const model::Standard& s : model::standards) {
        const std::string other(s.option);
        if (other == "-bez" || other == "-utf8") continue;
        write_file(dir_ / "mid.txt", zebulo({"cut.txt", "-utf8", "out.txt", other}));
        EXPECT_SAME_BYTES(zebulo({"mid.txt", other, "out.txt", "-utf8"}), cut_) << other;
    }
    EXPECT_SAME_BYTES(zebulo({"whole.txt", "-utf8", "out.txt", "-utf8"}), text_);
}

// In place, the file shrinking (out of UTF-8) and growing (into it): the source
// keeps its inode, no work file stays.
TEST_F(RealText, InPlaceShrinkingAndGrowing) {
    write_file(dir_ / "mac.txt", iconv("UTF-8", "MAC-CENTRALEUROPE", "cut.txt"));
    const struct {
        const char* file;
        model::Options options;
        Bytes input;
    } runs[] = {{"whole.txt", {"-utf8", "-latin2", "-LF"}, text_},
                {"mac.txt", {"-mac", "-utf8"}, read_file(dir_ / "mac.txt")}};
    for (const auto& run : runs) {
        struct stat before {
        }, after{};
        ASSERT_EQ(::stat((dir_ / run.file).c_str(), &before), 0);
        std::vector<std::string> args{run.file};
        args.insert(args.end(), run.options.begin(), run.options.end());
        RunResult r = run_zebulo(args, dir_.path());
        bool lost = false;
        const Bytes want = model::convert(run.options, run.input, &lost);
        // A character lost in place is lost for good, and said so by the status.
        EXPECT_EQ(r.status, lost ? 4 : 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(want.size(), run.input.size()) << run.file;
        EXPECT_SAME_BYTES(read_file(dir_ / run.file), want) << run.file;
        ASSERT_EQ(::stat((dir_ / run.file).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << run.file << " keeps its own file";
        EXPECT_TRUE(work_files(dir_).empty()) << run.file;
    }
    EXPECT_SAME_BYTES(read_file(dir_ / "mac.txt"), cut_);
}

// The text in every page (iconv makes it for the four pages it knows, the
// model for the others), and random bytes, come into valid UTF-8; for the
// four, as iconv converts them.
TEST_F(RealText, EveryPageIntoValidUtf8AsIconv) {
    std::mt19937 rng(16);
    Bytes random(300000, '\0');
    for (char& c : random) c = static_cast<char>(rng() % 256);
    for (const model::Standard& s : model::standards) {
        if (s.charset.empty()) continue;
        const std::string option(s.option);
        bool knows = false;
        for (const auto& p : peers) knows |= option == p.option;
        Bytes in_page = knows ? iconv("UTF-8", std::string(s.charset) + "//TRANSLIT", "whole.txt")
                              : model::convert({"-utf8", option}, text_);
        Bytes noise = random;
        if (s.charset == "CP1250") // the five bytes iconv refuses
            for (char& c : noise)
                if (Bytes("\x81\x83\x88\x90\x98").find(c) != Bytes::npos) c = 'x';
        for (const Bytes* text : {&in_page, &noise}) {
            write_file(dir_ / "page.txt", *text);
            write_file(dir_ / "utf8.txt", zebulo({"page.txt", option, "out.txt", "-utf8"}));
            ASSERT_GT(read_file(dir_ / "utf8.txt").size(), text->size()) << option;
            const Bytes valid = iconv("UTF-8", "UTF-8", "utf8.txt"); // fails where invalid
            if (knows) {
                EXPECT_SAME_BYTES(valid, iconv(std::string(s.charset), "UTF-8", "page.txt"))
                    << option;
            }
        }
    }
}

TEST_F(RealText, QuotedUtf8Mail) {
    if (!tool_present("/usr/bin/qprint")) GTEST_SKIP() << "no qprint";
    Finished f = run(Spawn("/usr/bin/qprint", {"qprint", "-e", dir_ / "cut.txt"}));
    ASSERT_EQ(f.status, 0);
    write_file(dir_ / "mail.txt", f.out);
    ASSERT_NE(f.out.find("=C4=85"), Bytes::npos);
    const Bytes got = zebulo({"mail.txt", "out.txt", "-MIME", "-utf8", "-win", "-LF"});
    EXPECT_SAME_BYTES(got, model::convert({"-MIME", "-utf8", "-win", "-LF"}, f.out));
    EXPECT_SAME_BYTES(got, iconv("UTF-8", "CP1250", "cut.txt"));
}

// A character that the destination lacks becomes '?' on every route: the
// whole text is written, with no message, and the status is 4.
TEST(LostCharacters, StatusFourOnEveryRoute) {
    TempDir dir;
    const Bytes text = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xE6\x97\xA5 z\xCC\x87\n"
                       "druga linia \xE2\x80\x9E\xE2\x80\x9D \xF0\x9F\x98\x80\n";
    const Bytes tail = text.substr(text.find('\n') + 1);
    bool lost = false;
    const Bytes want = model::convert({"-utf8", "-latin2", "-CRLF"}, text, &lost);
    const Bytes want_tail = model::convert({"-utf8", "-latin2", "-CRLF"}, tail);
    ASSERT_TRUE(lost);
    write_file(dir / "in.txt", text);
    const std::string z = "Z='" + std::string(zebulo_binary()) + "'; ";
    const struct {
        const char* line;
        const char* result;
        const Bytes& want;
    } routes[] = {
        {"cp in.txt a.txt; $Z in.txt b.txt -utf8 -latin2 -CRLF", "b.txt", want},
        {"cp in.txt a.txt; $Z a.txt -utf8 -latin2 -CRLF", "a.txt", want},
        {"cat in.txt | $Z /dev/stdin /dev/stdout -utf8 -latin2 -CRLF | cat > c.txt", "c.txt", want},
        {"{ read -r first; $Z /dev/stdin d.txt -utf8 -latin2 -CRLF; } < in.txt", "d.txt",
         want_tail},
    };
    for (const auto& r : routes) {
        // The pipe's status is cat's: the program's is asked for apart.
        Finished f = run(Spawn("/bin/bash",
                               {"bash", "-c", z + "set -o pipefail; " + r.line + "; echo $? >&2"},
                               dir.path()));
        EXPECT_EQ(f.out, "") << r.line;
        EXPECT_EQ(f.err, "4\n") << r.line;
        EXPECT_SAME_BYTES(read_file(dir / r.result), r.want) << r.line;
    }
    EXPECT_TRUE(work_files(dir).empty());
}

} // namespace
} // namespace zebulo::test
