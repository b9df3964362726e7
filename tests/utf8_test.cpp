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
    Bytes want; // empty: whatever the model gives
};

const Case cases[] = {
    // Into UTF-8: the source's 18 codes, each its letter's two bytes.
    {{"-isolatin", "-utf8"},
     "\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC",
     "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBC\xC5\xBA"
     "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xBB\xC5\xB9"},
    // Every other byte stays, so other letters above 127 are no UTF-8 after.
    {{"-win", "-utf8"}, "\x84Za\xBF\xF3\xB3\xE6 g\xEA\x9C\xB9 ja\x9F\xF1\x94 \xE9\x96", ""},
    {{"-bez", "-utf8"}, "zoo Zebra", "\xC5\xBC\xC3\xB3\xC3\xB3 \xC5\xBB\xC4\x99\x62r\xC4\x85"},
    {{"-mac", "-utf8", "-CRLF"}, "\x88\n\x88\r\n\r\x8F", ""},
    {{"-kwu", "-utf8", "-CR"}, "\xE6\xE7\n\xFB\xDB\r\n", ""},
    // Nothing adds a byte-order mark, nor treats the bytes of one as one.
    {{"-win", "-utf8"}, "\xEF\xBB\xBF\xB9", "\xEF\xBB\xC5\xBC\xC4\x85"},
    // Out of UTF-8: the 18 pairs become the destination's codes.
    {{"-utf8", "-latin2"},
     "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBC\xC5\xBA"
     "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xBB\xC5\xB9",
     "\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D"},
    // Other characters, overlong and broken sequences, lone lead and trail
    // bytes pass; the scan goes on behind a pair, and a lead byte that pairs
    // with nothing does not hide the pair after it.
    {{"-utf8", "-isolatin"},
     "\xE2\x80\x9E\xC3\xA9\xC0\x81\x85\xC4\xC4\x85\xC5\x82\xC5\xC3\xB3\xE2\x82\xAC\xF0\x9F\x98\x80"
     "\xC4",
     "\xE2\x80\x9E\xC3\xA9\xC0\x81\x85\xC4\xB1\xB3\xC5\xF3\xE2\x82\xAC\xF0\x9F\x98\x80\xC4"},
    {{"-utf8", "-bez"}, "\xC5\xBC\xC5\xBA\xC5\xBB\xC5\xB9 \xC5\x9B", "zzZZ s"},
    {{"-utf8", "-mzv"}, "\xC4\x87", "\x8D"},
    {{"-utf8", "-fidomzv"}, "\xC4\x87", "\x87"},
    // A line end between two bytes keeps them apart; line ends come first.
    {{"-utf8", "-win", "-LF"}, "\xC4\r\n\x85\xC4\x85\r\n", "\xC4\n\x85\xB9\n"},
    {{"-utf8", "-win", "-CRLF"}, "\xC4\n\x85\xC5\x9B\n", "\xC4\r\n\x85\x9C\r\n"},
    // The byte-order mark: dropped at the very start going into another
    // standard, kept with -utf8 -utf8, and anywhere else it is text.
    {{"-utf8", "-win"}, "\xEF\xBB\xBF\xC4\x85", "\xB9"},
    {{"-utf8", "-win"}, "\xEF\xBB\xBF", ""},
    {{"-utf8", "-win"}, "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    {{"-utf8", "-win"}, "\xEF\xBB\xC4\x85", "\xEF\xBB\xB9"},
    {{"-utf8", "-win"}, "\xEF", "\xEF"},
    {{"-utf8", "-win"}, "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
    {{"-utf8", "-win", "-MIME"}, "=EF=BB=BF=C4=85", "\xB9"},
    {{"-utf8", "-utf8"}, "\xEF\xBB\xBF\xC4\x85\xC4", "\xEF\xBB\xBF\xC4\x85\xC4"},
    // "=XX" decoding first: a soft line break inside a pair joins it.
    {{"-MIME", "-utf8", "-isolatin"}, "=C4=\r\n=85=C4=\n=85=C4\n=85", "\xB1\xB1\xC4\n\x85"},
    {{"-MIME", "-utf8", "-win", "-LF"}, "Za=C5=BC=C3=B3=C5=82=C4=87 g=C4=99=C5=9Bl=C4=85=\r\n", ""},
    {{"-latin2", "-utf8", "-MIME"}, "=A5=3D=\n\xA5", "\xC4\x85=\xC4\x85"},
    {{"-utf8", "-win"}, "", ""},
    {{"-win", "-utf8"}, "", ""},
};

TEST_P(Utf8Paths, CasesAtEveryBlockSize) {
    for (const Case& c : cases) {
        const Bytes want = model::convert(c.options, c.input);
        if (!c.want.empty() || c.input.empty()) {
            ASSERT_SAME_BYTES(want, c.want) << "the model, " << words(c.options);
        }
        std::vector<std::size_t> blocks{default_block};
        for (std::size_t b = 1; b <= c.input.size() + 2; ++b) blocks.push_back(b);
        for (std::size_t block : blocks)
            ASSERT_SAME_BYTES(convert_bytes(c.options, c.input, block), want)
                << words(c.options) << "block " << block << ", input " << quote(c.input);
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
        const ToUtf8 to(*s.table);
        const FromUtf8 from(*s.table);
        for (std::size_t n = 0; n < 300; n += (n > 140 ? 13 : 1)) {
            for (std::size_t offset = 0; offset < 64; offset += (n > 140 ? 9 : 1)) {
                Bytes text = random_utf8_text(rng, n, *s.table);
                auto in = reinterpret_cast<const std::uint8_t*>(text.data());

                Bytes want(2 * n, '\0');
                want.resize(
                    to_utf8_portable(to, in, n, reinterpret_cast<std::uint8_t*>(want.data())));
                Placed out(Bytes(), offset, 2 * n);
                std::size_t got = to_utf8_blocks(to, in, n, out.data());
                ASSERT_TRUE(out.guards_intact())
                    << s.option << " into UTF-8, " << n << " at " << offset;
                ASSERT_SAME_BYTES(out.bytes(got), want)
                    << s.option << " into UTF-8, " << n << " at " << offset;

                want.assign(n, '\0');
                want.resize(
                    from_utf8_portable(from, in, n, reinterpret_cast<std::uint8_t*>(want.data())));
                Placed place(text, offset, n);
                got = from_utf8_blocks(from, place.data(), n, place.data());
                ASSERT_TRUE(place.guards_intact())
                    << s.option << " out of UTF-8, " << n << " at " << offset;
                ASSERT_SAME_BYTES(place.bytes(got), want)
                    << s.option << " out of UTF-8 in place, " << n << " at " << offset;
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
    Bytes zebulo(const std::vector<std::string>& args) {
        write_file(dir_ / "out.txt", "");
        RunResult r = run_zebulo(args, dir_.path());
        EXPECT_EQ(r.status, 0) << r.out;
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
        EXPECT_SAME_BYTES(zebulo({"whole.txt", "-utf8", "out.txt", other, "-CRLF"}),
                          model::convert({"-utf8", other, "-CRLF"}, text_))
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
        EXPECT_EQ(r.status, 0) << r.out;
        const Bytes want = model::convert(run.options, run.input);
        EXPECT_NE(want.size(), run.input.size()) << run.file;
        EXPECT_SAME_BYTES(read_file(dir_ / run.file), want) << run.file;
        ASSERT_EQ(::stat((dir_ / run.file).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << run.file << " keeps its own file";
        EXPECT_TRUE(work_files(dir_).empty()) << run.file;
    }
    EXPECT_SAME_BYTES(read_file(dir_ / "mac.txt"), cut_);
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

} // namespace
} // namespace zebulo::test
