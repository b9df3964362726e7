// Mixed texts under -auto: UTF-8 with lines of a one-byte standard pasted in,
// converted part by part; texts in one standard as without parts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "parts.hpp"
#include "pipeline.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::read_file;
using test::shell;
using test::TempDir;
using test::work_files;
using test::write_file;

// Lines of an old file, in UTF-8 (made into their page by the model).
const Bytes old_lines = "Ten wiersz by\xC5\x82 wklejony ze starego pliku: \xC5\xBA"
                        "d\xC5\xBA"
                        "b\xC5\x82o, \xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.\n"
                        "Drugi: Pchn\xC4\x85\xC4\x87 w t\xC4\x99 \xC5\x82\xC3\xB3"
                        "d\xC5\xBA.\n";

// A UTF-8 page with `pasted` (in `from`) put in after its line `at` (0:
// appended), as the parts [UTF-8, pasted, UTF-8] it is made of.
struct MixedText {
    Bytes before, pasted, after;
    Bytes bytes() const { return before + pasted + after; }
};

MixedText mixed_text(const Bytes& page, const std::string& from, std::size_t at) {
    MixedText m;
    std::size_t cut = page.size();
    for (std::size_t k = 0, pos = 0; at && k < at && pos != Bytes::npos; ++k) {
        pos = page.find('\n', pos);
        if (pos != Bytes::npos) cut = ++pos;
    }
    m.before = page.substr(0, cut);
    m.after = page.substr(cut);
    m.pasted = model::convert({"-utf8", from}, old_lines);
    return m;
}

// The mixed text by the model: the UTF-8 parts out of UTF-8, the pasted lines
// from their page; whether some character was lost.
Bytes model_of(const MixedText& m, const std::string& from, const std::string& dest, bool& lost) {
    bool l1 = false, l2 = false, l3 = false;
    Bytes out = model::convert({"-utf8", dest}, m.before, &l1) +
                model::convert({from, dest}, m.pasted, &l2) +
                model::convert({"-utf8", dest}, m.after, &l3);
    lost = l1 || l2 || l3;
    return out;
}

// The report names both standards, the larger first; the conversion keeps
// the UTF-8 and converts the pasted lines, into a file, in place, and from a
// pipe that meets the pasted lines within its look; into a byte standard the
// UTF-8 parts come out of UTF-8 (with status 4 where a character is lost).
TEST(Parts, Utf8WithPastedLinesOnEveryRoute) {
    if (!parts_on) GTEST_SKIP() << "built without parts";
    const Bytes page = test::polish_manual_page("ls");
    if (page.empty()) GTEST_SKIP() << "manpages-pl is not installed";
    struct Case {
        std::string from;
        std::size_t at; // after this line; 0: appended
        const char* word;
    };
    for (const Case& c : {Case{"-isolatin", 0, "-utf8+isolatin"}, Case{"-win", 40, "-utf8+win"},
                          Case{"-latin2", 200, "-utf8+latin2"}, Case{"-mac", 1, "-utf8+mac"}}) {
        SCOPED_TRACE(c.from + " at " + std::to_string(c.at));
        const MixedText m = mixed_text(page, c.from, c.at);
        TempDir dir;
        write_file(dir / "in.txt", m.bytes());
        auto r = shell("$Z in.txt -auto", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(c.word) + "\n");

        bool lost = false;
        const Bytes want = model_of(m, c.from, "-utf8", lost);
        ASSERT_NE(want, m.bytes()); // the pasted lines do change
        r = shell("$Z in.txt out.txt -auto -utf8", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "out.txt"), want);

        write_file(dir / "place.txt", m.bytes());
        r = shell("$Z place.txt -auto -utf8", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "place.txt"), want);
        EXPECT_TRUE(work_files(dir).empty());

        const Bytes into_win = model_of(m, c.from, "-win", lost);
        r = shell("$Z in.txt out.txt -auto -win", dir.path());
        EXPECT_EQ(r.status, lost ? 4 : 0);
        EXPECT_SAME_BYTES(read_file(dir / "out.txt"), into_win);
    }
    // On a pipe the look ends where it is sure: pasted lines at the start are
    // within it (a UTF-8 start would settle it before them).
    const MixedText m = mixed_text(page, "-isolatin", 0);
    const MixedText first{m.pasted, "", m.before};
    TempDir dir;
    write_file(dir / "in.txt", first.bytes());
    bool lost = false;
    const Bytes want = model::convert({"-isolatin", "-utf8"}, m.pasted, &lost) + m.before;
    auto r = shell("cat in.txt | $Z /dev/stdin /dev/stdout -auto -utf8 | cat", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(r.out, want);
}

// The report's word names no standard: the idiom that takes the report as an
// option refuses it, and makes nothing. (Here the pasted lines hold more
// bytes above 127 than the UTF-8 line: they come first.)
TEST(Parts, TheReportWordIsNoOption) {
    if (!parts_on) GTEST_SKIP() << "built without parts";
    TempDir dir;
    write_file(dir / "in.txt", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n" +
                                   model::convert({"-utf8", "-isolatin"}, old_lines));
    auto r =
        shell("s=$($Z in.txt -auto) && echo \"$s\" && $Z in.txt new.txt \"$s\" -utf8", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "-isolatin+utf8\n" + std::string(model::message(model::Outcome::bad_arguments)));
    EXPECT_FALSE(test::exists(dir / "new.txt"));
}

// Paragraphs in two one-byte standards (and UTF-8 with them), each of 20
// letters and more, messages apart by their heads: each paragraph converted
// from its own standard, in a file and in place; the report names them all,
// the largest part first.
TEST(Parts, ParagraphsInOtherStandards) {
    if (!parts_on) GTEST_SKIP() << "built without parts";
    const Bytes page = test::polish_manual_page("ls");
    if (page.empty()) GTEST_SKIP() << "manpages-pl is not installed";
    // Paragraphs of the page's text lines (no troff request), each of 20
    // letters or more.
    std::vector<Bytes> paragraphs;
    Bytes p;
    int letters = 0;
    for (std::size_t at = 0, end; at < page.size() && paragraphs.size() < 6; at = end) {
        end = std::min(page.find('\n', at), page.size() - 1) + 1;
        const Bytes line = page.substr(at, end - at);
        if (line[0] == '.' || line[0] == '\'' || line.find('\\') != Bytes::npos || line.size() < 2)
            continue;
        p += line;
        for (std::string_view code : model::find_standard("-utf8")->letters)
            for (std::size_t k = line.find(code); k != Bytes::npos; k = line.find(code, k + 1))
                ++letters;
        if (letters >= 25) {
            paragraphs.push_back(p);
            p.clear();
            letters = 0;
        }
    }
    if (paragraphs.size() < 4) GTEST_SKIP() << "too few paragraphs";
    struct Case {
        std::vector<std::string> standards; // of each paragraph in turn
        const char* heads;                  // before each paragraph: "\n" (a blank line) or a head
        const char* word;
    };
    for (const Case& c :
         {Case{{"-isolatin", "-mzv", "-isolatin", "-isolatin"}, "\n", "-isolatin+mzv"},
          Case{{"-win", "-win", "-mac", "-utf8"}, "AREA:POLISH\n", nullptr}}) {
        SCOPED_TRACE(c.heads);
        Bytes text, want;
        for (std::size_t k = 0; k < c.standards.size(); ++k) {
            const Bytes p = model::convert({"-utf8", c.standards[k]}, paragraphs[k]);
            const Bytes head = k ? c.heads : "";
            text += head + p;
            want += head + model::convert({c.standards[k], "-utf8"}, p);
        }
        TempDir dir;
        write_file(dir / "in.txt", text);
        auto r = shell("$Z in.txt -auto", dir.path());
        EXPECT_EQ(r.status, 0);
        if (c.word) {
            EXPECT_EQ(r.out, std::string(c.word) + "\n");
        }
        for (const std::string& s : c.standards)
            EXPECT_NE(r.out.find(s.substr(1)), std::string::npos) << r.out;
        r = shell("$Z in.txt out.txt -auto -utf8", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "out.txt"), want);
        r = shell("$Z in.txt -auto -utf8", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "in.txt"), want);
    }
}

// The conversion sorts the lines as they come, whatever the pieces: blocks of
// a few bytes cut lines, sequences and line ends anywhere; a line longer than
// a segment is cut into segments and stays whole UTF-8.
TEST(Parts, PiecesSplitAnywhere) {
    if (!parts_on) GTEST_SKIP() << "built without parts";
    const Bytes utf8 =
        "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84.\r\n"
        "ASCII only\n\n" +
        Bytes(max_segment - 3, 'x') + "\xC5\x82\xC5\x82\xC5\x82 long\n";
    const Bytes iso = model::convert({"-utf8", "-isolatin"}, old_lines);
    const Bytes text = utf8 + iso + utf8 + iso.substr(0, iso.size() - 1); // no line end at the end
    for (const std::string dest : {"-utf8", "-latin2"}) {
        const Bytes want = model::convert({"-utf8", dest}, utf8) +
                           model::convert({"-isolatin", dest}, iso) +
                           model::convert({"-utf8", dest}, utf8) +
                           model::convert({"-isolatin", dest}, iso.substr(0, iso.size() - 1));
        for (std::size_t block : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
            SCOPED_TRACE(dest + " block " + std::to_string(block));
            TempDir dir;
            write_file(dir / "in.txt", text);
            Plan plan;
            plan.parts = true;
            plan.letters.copy(standard::utf8);
            plan.letters.copy(*find_standard(dest));
            plan.other.copy(standard::isolatin);
            plan.other.copy(*find_standard(dest));
            Converter conv(plan, block);
            InputStream in(::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC), block);
            OutputStream out(
                ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(conv.ready() && in.ready() && out.ready() && conv.prepare(out));
            EXPECT_EQ(conv.run(in, in.fill(), out), Message::none);
            EXPECT_TRUE(out.close());
            EXPECT_SAME_BYTES(read_file(dir / "out.txt"), want);
        }
    }
}

// The look finds the same mix in pieces of any size, and a text in one
// standard is answered as the whole guess alone answers it (as a build
// without parts does), with the same tally.
TEST(Parts, TheLookIsTheSameInAnyPiecesAndNoMixInOneStandard) {
    if (!parts_on) GTEST_SKIP() << "built without parts";
    const Bytes page = test::polish_manual_page("ls");
    if (page.empty()) GTEST_SKIP() << "manpages-pl is not installed";
    auto look = [](const Bytes& text, std::size_t piece, std::string& guessed) {
        Guesser whole(false), alone(false);
        LineScan scan(whole);
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t i = 0; i < text.size(); i += piece) {
            const std::size_t n = std::min(piece, text.size() - i);
            scan.count(p + i, n, i + n == text.size());
            alone.count(p + i, n);
        }
        EXPECT_TRUE(whole.counted() == alone.counted());
        guessed = std::string(whole.guess());
        EXPECT_EQ(guessed, alone.guess());
        return scan.mixed();
    };
    std::string guessed;
    const MixedText m = mixed_text(page, "-win", 100);
    for (std::size_t piece : {1, 5, 333, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        const std::optional<Mixed> found = look(m.bytes(), piece, guessed);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->one_byte, &standard::win);
        EXPECT_TRUE(found->utf8_larger);
    }
    std::mt19937 rng(5);
    std::vector<std::pair<std::string, Bytes>> single = {
        {"random CP1250 text", test::sample_text(300 << 10, rng)},
        {"bash in CP1250", test::large_text(200 << 10)}};
    for (const model::Standard& s : model::standards)
        single.emplace_back(std::string(s.option),
                            model::convert({"-utf8", std::string(s.option)}, page));
    for (const auto& [name, text] : single)
        for (std::size_t piece : {7, 70000}) {
            SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
            EXPECT_FALSE(look(text, piece, guessed));
        }
}

} // namespace
} // namespace zebulo
