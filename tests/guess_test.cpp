// -auto: the counting pass on every code path, the guesser on real Polish text
// made in each candidate standard, and the command line, the report and the
// conversion on every route, checked against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "cpu.hpp"
#include "guess.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

// The standards a text can be told by: those that spell a letter with a byte
// above ASCII.
const std::vector<std::string>& candidates() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> found;
        for (const model::Standard& s : model::standards)
            if (std::any_of(s.letters.begin(), s.letters.end(), [](std::string_view code) {
                    return static_cast<unsigned char>(code[0]) >= 0x80;
                }))
                found.emplace_back(s.option);
        return found;
    }();
    return list;
}

// What converting `text` from `from` into UTF-8 gives, by the model.
Bytes in_utf8(const std::string& from, const Bytes& text) {
    return model::convert({from, "-utf8"}, text);
}

// `settles`: as on a pipe, the answer may be settled before the text ends.
std::string guess_of(const Bytes& text, std::size_t piece = 0, bool settles = true) {
    Guesser g(settles);
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t i = 0; i < text.size(); i += piece)
        g.count(reinterpret_cast<const std::uint8_t*>(text.data()) + i,
                std::min(piece, text.size() - i));
    return std::string(g.guess());
}

// Lines of a Polish manual page that hold only ASCII and the 18 letters, and
// at least `min_letters` of those; empty where manpages-pl is not installed.
std::vector<Bytes> manual_lines(const char* page, int min_letters) {
    std::vector<Bytes> lines;
    const Bytes text = polish_manual_page(page);
    for (std::size_t at = 0, end; at < text.size(); at = end) {
        end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const Bytes line = text.substr(at, end - at);
        if (line[0] == '.' || line[0] == '\'' || line.find('\\') != Bytes::npos) continue;
        int letters = 0;
        bool plain = true;
        for (std::size_t i = 0; i < line.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 128) continue;
            bool letter = false;
            for (std::string_view code : model::find_standard("-utf8")->letters)
                if (line.compare(i, 2, code) == 0) letter = true;
            if (!letter) plain = false;
            letters += letter;
            ++i;
        }
        if (plain && letters >= min_letters) lines.push_back(line);
    }
    return lines;
}

// --- The counting pass ---------------------------------------------------------

class CountPaths : public OnEachPath {};

INSTANTIATE_TEST_SUITE_P(Each, CountPaths, ::testing::ValuesIn(all_paths), path_param_name);

// Text rich in what the pass looks at: ASCII, leads C3 to C5, trails, other
// high bytes. Guard bytes that would count (a lead before, a trail after)
// surround every slice, at every alignment.
// The guesser reads each one-byte candidate through its record's page and
// counts. (Checked here: GCC's undefined-behaviour sanitizer does not let a
// static_assert look at the address of a table.)
TEST(Guess, EveryOneByteCandidateHasItsPageAndItsCounts) {
    for (const Standard* s : guess_candidates) {
        if (s->utf8()) continue;
        EXPECT_NE(s->page, nullptr) << s->option;
        EXPECT_NE(s->trained, nullptr) << s->option;
    }
}

TEST_P(CountPaths, TallyAgreesWithThePortableLoop) {
    std::mt19937 rnd(7);
    const unsigned char alphabet[] = {'a',  ' ',  '\n', 0xC3, 0xC4, 0xC5, 0x85, 0x99, 0x82,
                                      0xB3, 0xBF, 0x80, 0xFF, 0xE6, 0x93, 0xC2, 0xC6, 0x7F};
    std::vector<std::uint8_t> text(20000);
    for (auto& b : text) b = alphabet[rnd() % sizeof alphabet];
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);
    sizes.push_back(1000);
    sizes.push_back(2900);
    sizes.push_back(19900); // more bytes above 127 than the packer holds at once
    for (std::size_t n : sizes) {
        for (std::size_t offset = 0; offset < 64 && offset + n + 2 <= text.size(); ++offset) {
            std::vector<std::uint8_t> buf(text.begin() + offset, text.begin() + offset + n + 2);
            buf.front() = 0xC4; // guards
            buf.back() = offset % 2 ? 0x85 : 'a';
            Tally got, want;
            tally(got, buf.data() + 1, n);
            tally_portable(want, buf.data() + 1, n);
            ASSERT_TRUE(got == want) << "size " << n << " offset " << offset;
        }
    }
    // The portable loop itself, on a case worked by hand: two pairs, one lead
    // at the end whose trail is not in the piece, other bytes.
    const std::uint8_t hand[] = {0xC4, 0x85, 'x', 0xC5, 0x82, 0xC5, 0x41, 0xE6, 0xC3};
    Tally t;
    tally_portable(t, hand, sizeof hand);
    EXPECT_EQ(t.pairs[(0xC4 - 0xC3) * 64 + 0x05], 1u);
    EXPECT_EQ(t.pairs[(0xC5 - 0xC3) * 64 + 0x02], 1u);
    std::uint64_t pairs = 0, high = 0;
    for (auto c : t.pairs) pairs += c;
    for (auto c : t.high) high += c;
    EXPECT_EQ(pairs, 2u);
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(t.high[0xC5 - 128], 2u);
    std::uint64_t before_letter = 0;
    for (auto c : t.before_letter) before_letter += c;
    EXPECT_EQ(before_letter, 2u); // 85 before "x", C5 before "A"
    EXPECT_EQ(t.before_letter[0x85 - 128], 1u);
}

// The bytes above 127 of each path and of the plain loop, against a count of
// every byte: random bytes and all bytes high (where the plain loop's partial
// sums are fullest), at every alignment and size.
TEST_P(CountPaths, HighCountAgreesWithEveryByte) {
    std::mt19937 rnd(5);
    std::vector<std::uint8_t> random(5000), high(5000, 0xFF);
    for (auto& b : random) b = static_cast<std::uint8_t>(rnd());
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
    sizes.push_back(4900);
    for (const auto* text : {&random, &high})
        for (std::size_t n : sizes)
            for (std::size_t offset = 0; offset < 64 && offset + n <= text->size(); ++offset) {
                const std::uint8_t* p = text->data() + offset;
                std::uint64_t want = 0;
                for (std::size_t i = 0; i < n; ++i) want += p[i] >= 128;
                ASSERT_EQ(count_high(p, n), want) << "size " << n << " offset " << offset;
                ASSERT_EQ(count_high_portable(p, n), want) << "size " << n << " offset " << offset;
            }
}

// The UTF-8 structure of each path against the plain loop: random text of
// ASCII runs (short and long), well-formed sequences at their edge values and ill-formed ones,
// at every alignment and size, and split in two at every point (a sequence
// under way carried from one piece to the next).
TEST_P(CountPaths, Utf8CheckAgreesWithThePortableLoop) {
    const Bytes items[] = {"a",
                           "plain ascii text of a line\n",
                           Bytes(150, ' '), // blocks of ASCII stepped over whole
                           "\xC5\x82",
                           "\xC2\x80",
                           "\xDF\xBF",
                           "\xD0\x9C\xD0\xBE",
                           "\xE0\xA0\x80",
                           "\xED\x9F\xBF",
                           "\xEF\xBF\xBD",
                           "\xF0\x90\x80\x80",
                           "\xF4\x8F\xBF\xBF",
                           "\xC0\x80",
                           "\xC1\xBF",
                           "\xE0\x80\x80",
                           "\xED\xA0\x80",
                           "\xF4\x90\x80\x80",
                           "\xF5\x80",
                           "\x80",
                           "\xC5",
                           "\xE2\x80",
                           "\xF0\x9F\x98",
                           "\xFF"};
    std::mt19937 rnd(11);
    for (int round = 0; round < 6; ++round) {
        // Mostly well-formed in the later rounds, where the long vector runs
        // are taken and break off late.
        Bytes text;
        while (text.size() < 3000) {
            const std::size_t k = rnd() % std::size(items);
            if (k >= 12 && rnd() % 8 < static_cast<unsigned>(round)) continue;
            text += items[k];
        }
        const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
        std::vector<std::size_t> sizes;
        for (std::size_t n = 0; n <= 130; ++n) sizes.push_back(n);
        sizes.push_back(1000);
        sizes.push_back(2900);
        for (std::size_t n : sizes)
            for (std::size_t offset = 0; offset < 64 && offset + n <= text.size(); ++offset) {
                Utf8Structure got, want;
                check_utf8(got, b + offset, n);
                check_utf8_portable(want, b + offset, n);
                ASSERT_TRUE(got == want) << "size " << n << " offset " << offset;
            }
        for (std::size_t split = 0; split <= 400; ++split) {
            Utf8Structure got, want;
            check_utf8(got, b, split);
            check_utf8(got, b + split, 400 - split);
            check_utf8_portable(want, b, split);
            check_utf8_portable(want, b + split, 400 - split);
            ASSERT_TRUE(got == want) << "split " << split;
        }
    }
    // A sequence cut at the end of a block, then blocks of ASCII: the
    // sequence breaks off there, wherever the blocks begin.
    for (const Bytes cut : {"\xC5", "\xE2\x80", "\xF0\x9F\x98"}) {
        const Bytes text = Bytes(256, 'a') + cut + Bytes(300, ' ') + "\xC5\x82";
        const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t offset = 0; offset < 128; ++offset) {
            Utf8Structure got, want;
            check_utf8(got, b + offset, text.size() - offset);
            check_utf8_portable(want, b + offset, text.size() - offset);
            ASSERT_TRUE(got == want) << "offset " << offset;
        }
    }
}

// A text counts the same in pieces of any size: pairs and what follows a byte
// are joined across pieces.
TEST(Guesser, PiecesCountAsOneText) {
    std::mt19937 rnd(11);
    const unsigned char alphabet[] = {'a', 'Z', ' ', 0xC4, 0xC5, 0x85, 0x82, 0xE6, 0xB1};
    std::vector<std::uint8_t> text(40); // too few letters to settle the answer
    for (auto& b : text) b = alphabet[rnd() % sizeof alphabet];
    Guesser whole;
    whole.count(text.data(), text.size());
    ASSERT_FALSE(whole.certain());
    for (std::size_t piece = 1; piece <= 9; ++piece) {
        Guesser g;
        for (std::size_t i = 0; i < text.size(); i += piece)
            g.count(text.data() + i, std::min(piece, text.size() - i));
        EXPECT_TRUE(g.counted() == whole.counted()) << piece;
    }
}

// Clean UTF-8 text long enough for the tally to be left out, then Polish in
// ISO 8859-2: the pieces make no difference, split near the 64 KiB grid
// points, at the first stray byte or anywhere, and the text is not taken for
// UTF-8.
TEST(Guesser, PiecesCountAsOneTextWhereUtf8TurnsOneByte) {
    const std::vector<Bytes> lines = manual_lines("ls", 1);
    if (lines.size() < 5) GTEST_SKIP() << "manpages-pl is not installed";
    Bytes utf8, latin;
    while (utf8.size() < 150000)
        for (const Bytes& line : lines) utf8 += line;
    for (const Bytes& line : lines) latin += model::convert({"-utf8", "-isolatin"}, line);
    const Bytes text = utf8 + latin;
    const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t stray = utf8.size();
    while (b[stray] < 128) ++stray;
    Guesser whole(false);
    whole.count(b, text.size());
    const std::string g(whole.guess());
    EXPECT_NE(g, "-utf8");
    EXPECT_FALSE(g.empty());
    for (std::size_t split : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                              std::size_t{131073}, stray - 1, stray, stray + 1}) {
        Guesser two(false);
        two.count(b, split);
        two.count(b + split, text.size() - split);
        EXPECT_TRUE(two.counted() == whole.counted()) << "split " << split;
        EXPECT_EQ(two.guess(), g) << "split " << split;
    }
    for (std::size_t piece : {std::size_t{7}, std::size_t{4099}}) {
        Guesser pieces(false);
        for (std::size_t i = 0; i < text.size(); i += piece)
            pieces.count(b + i, std::min(piece, text.size() - i));
        EXPECT_TRUE(pieces.counted() == whole.counted()) << "piece " << piece;
        EXPECT_EQ(pieces.guess(), g) << "piece " << piece;
    }
}

// --- The guesser ----------------------------------------------------------------

// Real lines with many letters, made in each candidate: the guess converts
// them as their own standard does, whatever the pieces they come in.
TEST(Guesser, NamesTheStandardOfRealTextInEachCandidate) {
    std::vector<Bytes> lines = manual_lines("ls", 3);
    if (lines.size() < 5) GTEST_SKIP() << "manpages-pl is not installed";
    lines.resize(5);
    for (const Bytes& line : lines) {
        for (const std::string& from : candidates()) {
            const Bytes text = model::convert({"-utf8", from}, line);
            for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                const std::string g = guess_of(text, piece);
                ASSERT_FALSE(g.empty()) << from << ": " << line;
                if (from == "-utf8") {
                    EXPECT_EQ(g, "-utf8") << line;
                } else {
                    EXPECT_SAME_BYTES(in_utf8(g, text), in_utf8(from, text))
                        << from << " taken for " << g << ", piece " << piece;
                }
            }
        }
    }
}

// A letter next to a letter it was seldom or never counted beside (c-acute
// before m, w or k is rare in the training pages) is still far likelier than
// a character Polish does not have (Mazovia's c-acute read as i-grave or
// c-cedilla, l-stroke read as a frame): each sentence is told in each
// one-byte candidate.
TEST(Guesser, AnUnseenPairOfALetterCostsLessThanAForeignCharacter) {
    const char* sentences[] = {
        "\xC4\x86ma leci do \xC5\x9Bwiat\xC5\x82"
        "a, \xC4\x87wierkaj\xC4\x85 ptaki.",
        "Leci \xC4\x87ma do \xC5\x9Bwiat\xC5\x82"
        "a, \xC4\x87wierkaj\xC4\x85 ptaki.",
        "Ptaki \xC4\x87wierkaj\xC4\x85, ptaki \xC4\x87wierkaj\xC4\x85, ptaki "
        "\xC4\x87wierkaj\xC4\x85, ptaki \xC4\x87wierkaj\xC4\x85.",
        "Jutro b\xC4\x99"
        "dzie za\xC4\x87mienie s\xC5\x82o\xC5\x84"
        "ca, wi\xC4\x99"
        "c we\xC5\xBAmy ze sob\xC4\x85 przyciemniane okulary i p\xC3\xB3jd\xC5\xBAmy na "
        "\xC5\x82\xC4\x85k\xC4\x99.",
        "Wyrzu\xC4\x87my stare gazety, \xC5\xBC"
        "eby w piwnicy zrobi\xC5\x82o si\xC4\x99 wi\xC4\x99"
        "cej miejsca na rowery.",
        "Pa\xC4\x87ka z m\xC4\x85ki i wody przykleja\xC5\x82"
        "a si\xC4\x99 do \xC5\x9B"
        "cian, wi\xC4\x99"
        "c dzieci zmywa\xC5\x82y j\xC4\x85 g\xC4\x85"
        "bk\xC4\x85.",
    };
    for (const char* sentence : sentences)
        for (const std::string& from : candidates()) {
            if (from == "-utf8") continue;
            const Bytes text = model::convert({"-utf8", from}, Bytes(sentence) + "\n");
            const std::string g = guess_of(text, 0, false);
            EXPECT_SAME_BYTES(in_utf8(g, text), in_utf8(from, text))
                << from << " taken for " << g << ": " << sentence;
        }
}

// A frame of double lines, shades and blocks (which the training tables,
// drawn in single lines, never hold) above a short Polish sentence is read
// by the page whose frames they are: in CP852 and in both Mazovia pages the
// frame bytes are letters or signs of other pages.
TEST(Guesser, TellsTheStandardOfTextInADosFrame) {
    // The same bytes in CP852 and CP437: C9 CD BB / BA / C8 CD BC a double
    // frame, B0 B1 B2 the shades, DB a block.
    const Bytes bar(13, '\xCD');
    const Bytes title = "\xC9" + bar + "\xBB\n\xBA SPIS TRESCI \xBA\n\xC8" + bar + "\xBC\n";
    const Bytes shades = "\xB0\xB1\xB2\xDB MENU \xDB\xB2\xB1\xB0\n";
    // A sentence of nine letters.
    const Bytes sentence = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja"
                           "\xC5\xBA\xC5\x84.\n";
    for (const Bytes& head : {title, shades, title + shades})
        for (const char* from : {"-latin2", "-mzv", "-fidomzv"}) {
            const Bytes text = head + model::convert({"-utf8", from}, sentence);
            const std::string g = guess_of(text, 0, false);
            EXPECT_SAME_BYTES(in_utf8(g, text), in_utf8(from, text))
                << from << " taken for " << g << ": " << quote(text);
        }
}

// A byte that is a frame in the DOS pages and a dash on the Macintosh (D0
// en dash, D1 em dash: a frame of single and double lines in CP437), alone
// between ASCII words or digits, stands as no table does: English text with
// such dashes keeps them, where the share an unseen frame borrows from the
// frames counted used to read them as Mazovia frames.
TEST(Guesser, ADashAloneInRunningTextIsNoFrame) {
    const Bytes texts[] = {
        "partitions 5\xD0"
        "8 are the DOS \"extended\" (or \"logical\") partitions\n",
        "The first field \xD1 the name \xD1 comes before the value.\n",
    };
    for (const Bytes& text : texts) {
        const std::string g = guess_of(text, 0, false);
        EXPECT_SAME_BYTES(in_utf8(g, text), in_utf8("-mac", text))
            << "-mac taken for " << g << ": " << quote(text);
    }
}

// A short text that two readings with different output fit alike is unsure,
// and names them, the best first; more text around the same byte, no byte
// above 127, and UTF-8 text are sure.
TEST(Guesser, SaysWhereTwoReadingsAreTooCloseToCall) {
    auto sureness = [](const Bytes& text) {
        Guesser g(false);
        g.count(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return g.sureness();
    };
    // E6 is s-acute on the Macintosh and a-ogonek in -kwu: "wyj\xE6" "cie".
    const Guesser::Sureness close = sureness("wyj\xE6"
                                             "cie\n");
    EXPECT_EQ(close.close, "-kwu -mac");
    EXPECT_EQ(close.letters, 1u);
    EXPECT_LT(close.lead, 3.0);
    const Guesser::Sureness sure =
        sureness("Wyj\xE6"
                 "cie jest tam, gdzie \xE6wieci si\xAB zielona lampa.\n");
    EXPECT_EQ(sure.close, "");
    EXPECT_GE(sure.lead, 3.0);
    EXPECT_EQ(sureness("plain ASCII\n").close, "");
    EXPECT_EQ(sureness("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n").close, "");
}

// Where readings convert alike (every byte read as the same character), the
// first of them in the documented order is named; a byte only one of them
// reads as a letter tells them apart.
TEST(Guesser, TiesGoToTheFirstInTheDocumentedOrder) {
    const struct {
        Bytes text;
        const char* guess;
    } cases[] = {
        {"d\xF3\x62r", "-isolatin"},          // o-acute alike in ISO, Windows, AmigaPL, KWU
        {"pi\xEA\x63 i sze\x9C\x63", "-win"}, // 9C is s-acute only in Windows
        // No c-acute: Mazovia and its FIDO form read every byte alike.
        {"Pi\x86"
         "ta \x92"
         "awka, ko\xA4",
         "-mzv"},
        {"Pi\x86"
         "ta \x92"
         "awka, ko\xA4 musi by\x87",
         "-fidomzv"},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_of(c.text), c.guess) << quote(c.text);
}

TEST(Guesser, AsciiTextHasNoLetters) {
    for (const Bytes& text : {Bytes(), Bytes("plain text, 100% ASCII\r\n"), Bytes(5000, 'z')}) {
        Guesser g;
        g.count(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(g.guess(), "") << quote(text);
        EXPECT_FALSE(g.any_high());
        EXPECT_FALSE(g.certain());
    }
}

// A byte-order mark at the very start settles it, in whatever pieces it comes;
// elsewhere it is three bytes like any other.
TEST(Guesser, ByteOrderMarkAtTheStartMeansUtf8) {
    const Bytes text = "\xEF\xBB\xBF"
                       "Zaz\xF3\xB3\xE6"; // ISO letters behind it
    for (std::size_t piece = 1; piece <= 4; ++piece) {
        EXPECT_EQ(guess_of(text, piece), "-utf8") << piece;
        Guesser g;
        g.count(reinterpret_cast<const std::uint8_t*>(text.data()), piece);
        g.count(reinterpret_cast<const std::uint8_t*>(text.data()) + piece, text.size() - piece);
        EXPECT_TRUE(g.certain());
        EXPECT_TRUE(g.any_high());
    }
    EXPECT_NE(guess_of("x" + text), "-utf8");
}

// Once settled, the answer holds whatever follows.
TEST(Guesser, ASettledAnswerHolds) {
    std::vector<Bytes> lines = manual_lines("ls", 1);
    if (lines.size() < 20) GTEST_SKIP() << "manpages-pl is not installed";
    Bytes page;
    for (const Bytes& l : lines) page += l;
    const Bytes mzv = model::convert({"-utf8", "-mzv"}, page);
    Guesser g;
    g.count(reinterpret_cast<const std::uint8_t*>(mzv.data()), mzv.size());
    ASSERT_TRUE(g.certain());
    EXPECT_SAME_BYTES(in_utf8(std::string(g.guess()), mzv), in_utf8("-mzv", mzv));
    const std::string before(g.guess());
    const Bytes other = model::convert({"-utf8", "-mac"}, page + page + page);
    g.count(reinterpret_cast<const std::uint8_t*>(other.data()), other.size());
    EXPECT_EQ(g.guess(), before);
}

// UTF-8 text is -utf8 whatever script it carries beside Polish or instead of
// it: Polish lines with a little to a lot of another script, and the UTF-8
// manual pages of other languages. The texts are checked to be UTF-8 by iconv.
TEST(Guesser, Utf8TextOfAnyScriptIsUtf8) {
    const Bytes polish = "Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig.\n";
    const struct {
        const char* name;
        Bytes other;
    } scripts[] = {
        {"Russian", "Москва привет мир. "},      {"Greek", "Καλημέρα κόσμε, τι κάνεις; "},
        {"Chinese", "你好世界，今天天气很好。"}, {"Arabic", "مرحبا بالعالم كيف حالك "},
        {"Hebrew", "שלום עולם מה שלומך "},       {"emoji", "😀🎉👍🏽❤️ "},
    };
    std::vector<std::pair<std::string, Bytes>> texts;
    for (const auto& c : scripts)
        for (int repeat : {1, 10, 100}) {
            Bytes other;
            for (int k = 0; k < repeat; ++k) other += c.other;
            texts.emplace_back(c.name + std::string(" x") + std::to_string(repeat),
                               polish + other + "\n" + polish);
        }
    // Zażółć with a hundred Russian sentences after it.
    Bytes russian = "Zażółć gęślą jaźń. ";
    for (int k = 0; k < 100; ++k) russian += "Москва привет мир. ";
    texts.emplace_back("Zażółć and Russian", russian);
    // Manual pages without a Polish letter, where their packages are installed.
    for (const char* page : {"ru/man1/ls", "uk/man1/ls", "sr/man1/ls", "ja/man1/ls", "ko/man1/chsh",
                             "zh_CN/man1/ls", "tr/man1/ls"}) {
        auto r = shell(std::string("gzip -dc /usr/share/man/") + page + ".1.gz 2>/dev/null");
        if (r.status == 0 && !r.out.empty()) texts.emplace_back(page, r.out);
    }
    TempDir dir;
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        write_file(dir / "t.txt", text);
        ASSERT_EQ(shell("iconv -f UTF-8 -t UTF-32 t.txt >/dev/null", dir.path()).status, 0);
        for (std::size_t piece : {std::size_t{0}, std::size_t{7}})
            EXPECT_EQ(guess_of(text, piece), "-utf8") << piece;
    }
    // The program: the report, and a conversion that leaves the text as it is.
    write_file(dir / "t.txt", russian);
    auto r = shell("$Z t.txt -auto && $Z t.txt /dev/stdout -auto -utf8 | cmp - t.txt", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-utf8\n");
}

// The UTF-8 structure is followed exactly, in pieces of any size: random
// texts of ASCII and well-formed sequences (their edge values too), half of
// them with one ill-formed sequence or stray byte, are -utf8 exactly when
// iconv takes them as UTF-8 (fewer than a thousand bytes above 127: one stray
// byte is too many). The whole text decides, as for a file.
TEST(Guesser, Utf8StructureAgreesWithIconv) {
    const Bytes good[] = {"a",
                          "word ",
                          "\xC5\x82",
                          "\xC2\x80",
                          "\xDF\xBF",
                          "\xD0\x9C\xD0\xBE",
                          "\xE0\xA0\x80",
                          "\xED\x9F\xBF",
                          "\xEF\xBF\xBD",
                          "\xE2\x80\x9E",
                          "\xF0\x90\x80\x80",
                          "\xF4\x8F\xBF\xBF",
                          "\xF0\x9F\x98\x80"};
    const Bytes bad[] = {
        "\xC0\x80",         "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\x80",     "\xBF",         "\xC5",         "\xE2\x80",
        "\xF0\x9F\x98",     "\xFF"};
    std::mt19937 rnd(17);
    TempDir dir;
    for (int t = 0; t < 120; ++t) {
        Bytes text;
        const int items = 4 + static_cast<int>(rnd() % 60);
        for (int k = 0; k < items; ++k) text += good[rnd() % std::size(good)];
        text += "\xC4\x85\xC4\x87\xC4\x99"; // three sequences at least
        if (t % 2) text.insert(rnd() % (text.size() + 1), bad[rnd() % std::size(bad)]);
        write_file(dir / "t.txt", text);
        const bool valid =
            shell("iconv -f UTF-8 -t UTF-32 t.txt >/dev/null 2>&1", dir.path()).status == 0;
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                  std::size_t{5}, std::size_t{17}})
            EXPECT_EQ(guess_of(text, piece, false) == "-utf8", valid)
                << quote(text) << " piece " << piece;
    }
}

// Three real texts a user met: a byte that cannot stand alone in UTF-8 (8D)
// is read by a one-byte page; a valid UTF-8 character that is no letter (d with
// stroke) keeps the text UTF-8; a Latin-1 text is read by a page that gives
// what iconv gives from ISO-8859-1.
TEST(Guesser, RealTextsOfOtherCharacters) {
    const Bytes mac = "Programy w Cobolu to \x8D"
                      "wiczenia.";
    const std::string g = guess_of(mac);
    EXPECT_FALSE(g.empty());
    EXPECT_NE(g, "-utf8");

    EXPECT_EQ(guess_of("\xC4\x91 Agusia jest"), "-utf8");

    const Bytes latin1 = "Herr M\xFC"
                         "ller, 20\xB0"
                         "C";
    const struct {
        const char* option;
        const char* charset;
    } pages[] = {{"-isolatin", "ISO-8859-2"},   {"-win", "CP1250"},    {"-latin2", "CP852"},
                 {"-mac", "MAC-CENTRALEUROPE"}, {"-mzv", "CP437"},     {"-fidomzv", "CP437"},
                 {"-amigapl", "ISO-8859-1"},    {"-kwu", "ISO-8859-1"}};
    TempDir dir;
    write_file(dir / "t.txt", latin1);
    const auto want = shell("iconv -f ISO-8859-1 -t UTF-8 t.txt", dir.path());
    const std::string answer = guess_of(latin1);
    bool known = false;
    for (const auto& p : pages) {
        if (answer != p.option) continue;
        known = true;
        // The letter positions of the two Latin-1 pages are none of these bytes.
        for (char c : std::string_view(p.charset) == "ISO-8859-1" ? latin1 : Bytes())
            for (std::string_view code : model::find_standard(p.option)->letters)
                EXPECT_NE(code, std::string_view(&c, 1)) << p.option;
        const auto got =
            shell(std::string("iconv -f ") + p.charset + " -t UTF-8 t.txt", dir.path());
        EXPECT_SAME_BYTES(got.out, want.out) << answer;
    }
    EXPECT_TRUE(known) << answer;
}

// English passages of Polish pages: an em dash between two words is the
// dash it is in the two pages that hold it, not o-acute or N-tilde, whatever
// the pieces the text comes in; and a UTF-8 text whose one letter is a
// capital among capitals stays UTF-8, though a one-byte page reads its two
// bytes as two letters.
TEST(Guesser, RealPassagesOfPolishPages) {
    const Bytes english = "The $ here was the command prompt\xE2\x80\x94it is the shell's way "
                          "of indicating\nthat it is ready for the next command.\n"; // intro(1)
    for (const std::string from : {"-win", "-mac"}) {
        const Bytes text = model::convert({"-utf8", from}, english);
        ASSERT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return c & 0x80; }), 1);
        for (std::size_t piece :
             {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
            const std::string g = guess_of(text, piece);
            EXPECT_SAME_BYTES(in_utf8(g, text), english)
                << from << " taken for " << g << ", piece " << piece;
        }
    }
    EXPECT_EQ(guess_of("fsck.fat [OPCJE] URZ\xC4\x84"
                       "DZENIE\n"),
              "-utf8"); // fsck.fat(8)
}

// --- The verdict -----------------------------------------------------------------

Verdict verdict_of(const Bytes& text, const Standard* dest, bool settles = false) {
    Guesser g(settles);
    g.count(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return g.verdict(dest);
}

// What converting `text` from `from` into `dest` gives, by the model.
Bytes converted(const std::string_view from, const std::string_view dest, const Bytes& text) {
    return model::convert({std::string(from), std::string(dest)}, text);
}

// No byte above 127, a long text, a coin toss: no letters, sure, unsure; the
// close candidates, best first, each write the text differently (by the
// model), and the best is what guess() names.
TEST(Verdict, NoLettersSureOrUnsure) {
    for (const Bytes& text : {Bytes(), Bytes("plain ASCII\n")}) {
        const Verdict v = verdict_of(text, nullptr);
        EXPECT_EQ(v.kind, Verdict::Kind::no_letters);
        EXPECT_EQ(v.count, 0u);
    }
    const Bytes iso =
        "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1, pchn\xB1\xE6 w t\xEA \xB3\xF3\xBF"
        "ko je\xBF\xB3 i \xB6wi\xEA\x74y \xBC\x72\xF3\x64\xB3o\n";
    const Verdict sure = verdict_of(iso, nullptr);
    ASSERT_EQ(sure.kind, Verdict::Kind::sure);
    ASSERT_EQ(sure.count, 1u);
    EXPECT_SAME_BYTES(in_utf8(std::string(sure.options[0]->option), iso),
                      in_utf8("-isolatin", iso));

    // One letter that CP1250 and ISO 8859-2 read alike, and a sign they read
    // differently (E6 is c-acute in both, AE is the registered sign in one and
    // Z-caron in the other).
    const Bytes toss = "first line\nby\xE6 \xAE\n";
    for (const Standard* dest : {static_cast<const Standard*>(nullptr), &standard::utf8}) {
        const Verdict v = verdict_of(toss, dest);
        ASSERT_EQ(v.kind, Verdict::Kind::unsure);
        ASSERT_GE(v.count, 2u);
        Guesser g(false);
        g.count(reinterpret_cast<const std::uint8_t*>(toss.data()), toss.size());
        EXPECT_EQ(v.options[0]->option, g.guess());
        for (std::size_t a = 0; a < v.count; ++a)
            for (std::size_t b = a + 1; b < v.count; ++b)
                EXPECT_NE(in_utf8(std::string(v.options[a]->option), toss),
                          in_utf8(std::string(v.options[b]->option), toss))
                    << v.options[a]->option << " " << v.options[b]->option;
    }
}

// Readings are one answer where they write the text alike in the destination
// asked for: the coin toss above is unsure into UTF-8, but where its close
// candidates write the same bytes (into a byte standard a character that is
// no letter stays the byte it is) it is sure. On every text and destination,
// the readings kept are exactly the candidates that write the text as the
// answer does, by the model.
TEST(Verdict, ReadingsAlikeInTheDestinationAreOneAnswer) {
    const Bytes toss = "first line\nby\xE6 \xAE\n";
    const Verdict in_utf8_verdict = verdict_of(toss, nullptr);
    ASSERT_EQ(in_utf8_verdict.kind, Verdict::Kind::unsure);
    for (const Standard* dest : {&standard::latin2, &standard::bez, &standard::win}) {
        SCOPED_TRACE(dest->option);
        bool alike = true;
        const Bytes first = converted(in_utf8_verdict.options[0]->option, dest->option, toss);
        for (std::size_t k = 1; k < in_utf8_verdict.count; ++k)
            alike =
                alike && converted(in_utf8_verdict.options[k]->option, dest->option, toss) == first;
        ASSERT_TRUE(alike) << "the close candidates write the text differently";
        const Verdict v = verdict_of(toss, dest);
        EXPECT_EQ(v.kind, Verdict::Kind::sure);
        EXPECT_SAME_BYTES(converted(v.options[0]->option, dest->option, toss), first);
    }

    const std::vector<Bytes> texts = {
        toss,
        "d\xF3\x62r",
        "pi\xEA\x63 i sze\x9C\x63",
        "Pi\x86ta \x92\x61wka, ko\xA4",
        "Herr M\xFCller, 20\xB0\x43",
        "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4",
        "\xA9 2001 \xAE",
    };
    for (const Bytes& text : texts)
        for (const Standard* dest :
             {static_cast<const Standard*>(nullptr), &standard::utf8, &standard::latin2,
              &standard::bez, &standard::mzv, &standard::isolatin}) {
            const std::string_view into = dest ? dest->option : "-utf8";
            const Verdict v = verdict_of(text, dest);
            if (v.kind != Verdict::Kind::sure) continue;
            const Bytes want = converted(v.options[0]->option, into, text);
            for (std::size_t k = 0; k < guess_candidates.size(); ++k) {
                const Standard& c = *guess_candidates[k];
                if (c.utf8()) continue;
                EXPECT_EQ((v.kept >> k & 1u) != 0, converted(c.option, into, text) == want)
                    << quote(text) << " into " << into << ": " << c.option;
            }
        }
}

// The bytes the kept readings write differently, against the model, byte by
// byte: Mazovia and its FIDO form into UTF-8 differ only at 87 and 8D; into
// a byte standard, characters that are no letter in either stay as they are.
TEST(Verdict, TheBytesKeptReadingsWriteDifferently) {
    auto bit = [](std::string_view option) {
        for (std::size_t k = 0; k < guess_candidates.size(); ++k)
            if (guess_candidates[k]->option == option) return 1u << k;
        return 0u;
    };
    const struct {
        std::vector<std::string_view> kept;
    } sets[] = {
        {{"-mzv", "-fidomzv"}}, {{"-isolatin", "-win"}}, {{"-amigapl", "-kwu", "-isolatin"}}};
    for (const auto& set : sets)
        for (const Standard* dest : {&standard::utf8, &standard::latin2, &standard::bez}) {
            std::uint32_t kept = 0;
            for (std::string_view o : set.kept) kept |= bit(o);
            const std::array<bool, 128> differ = differing(kept, dest);
            int count = 0;
            for (int b = 128; b < 256; ++b) {
                const Bytes one(1, static_cast<char>(b));
                bool any = false;
                for (std::string_view o : set.kept)
                    any = any || converted(o, dest->option, one) !=
                                     converted(set.kept[0], dest->option, one);
                EXPECT_EQ(differ[static_cast<std::size_t>(b - 128)], any)
                    << set.kept[0] << "... into " << dest->option << " at " << b;
                count += any;
            }
            if (set.kept[0] == "-mzv" && dest->utf8()) {
                EXPECT_EQ(count, 2);
                EXPECT_TRUE(differ[0x87 - 128] && differ[0x8D - 128]);
            }
        }
}

// A guesser opened again among some readings answers only among them, and
// goes on from what it counted: the Mazovia text without c-acute settles as
// -mzv with its FIDO form kept; opened again among those two, c-acute as 87
// makes it -fidomzv.
TEST(Verdict, AGuessOpenedAgainChoosesAmongTheKept) {
    Bytes alike, fido;
    for (int k = 0; k < 200; ++k)
        alike += model::convert({"-utf8", "-fidomzv"}, "Zażółw gęślą jaźń, źrebię śpi na łące.\n");
    for (int k = 0; k < 200; ++k)
        fido += model::convert({"-utf8", "-fidomzv"}, "Pięć ćwiczeń, ćma i być.\n");
    Guesser g;
    g.count(reinterpret_cast<const std::uint8_t*>(alike.data()), alike.size());
    ASSERT_TRUE(g.certain());
    const Verdict first = g.verdict(&standard::utf8);
    ASSERT_EQ(first.kind, Verdict::Kind::sure);
    EXPECT_EQ(first.options[0]->option, "-mzv");
    std::uint32_t both = 0;
    for (std::size_t k = 0; k < guess_candidates.size(); ++k)
        if (guess_candidates[k]->option == "-mzv" || guess_candidates[k]->option == "-fidomzv")
            both |= 1u << k;
    EXPECT_EQ(first.kept & both, both);
    g.rest();
    g.reopen(first.kept);
    g.count(reinterpret_cast<const std::uint8_t*>(fido.data()), fido.size());
    const Verdict again = g.verdict(&standard::utf8);
    ASSERT_EQ(again.kind, Verdict::Kind::sure);
    EXPECT_EQ(again.options[0]->option, "-fidomzv");
    EXPECT_EQ(again.kept & ~first.kept, 0u) << "answers only among the kept";
}

// A UTF-8 sequence cut by the end of the text is no stray byte: fifty lines
// and a lead (or two bytes of a three- or four-byte sequence) at the end are
// UTF-8, in whatever pieces they come, also where the answer may settle.
TEST(Guesser, ACutEndIsNoEvidenceAgainstUtf8) {
    Bytes lines;
    for (int k = 0; k < 50; ++k) lines += "Zażółć gęślą jaźń.\n";
    for (const Bytes cut : {"\xC4", "\xE2\x80", "\xF0\x9F\x98"})
        for (bool settles : {false, true})
            for (std::size_t piece :
                 {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}})
                EXPECT_EQ(guess_of(lines + cut, piece, settles), "-utf8")
                    << quote(cut) << " piece " << piece << (settles ? " settling" : "");
    // In the middle of the text the same bytes are strays, one too many here.
    EXPECT_NE(guess_of(lines + "\xC4" + lines.substr(0, 19), 0, false), "-utf8");
}

// --- The program ----------------------------------------------------------------

struct Folder {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    void add(const std::string& name, const Bytes& data) {
        write_file(dir / name, data);
        files.emplace_back(name, data);
    }
    // Every file as it was, and no other.
    void untouched() const {
        std::vector<std::string> names;
        for (const auto& [name, data] : files) {
            names.push_back(name);
            EXPECT_SAME_BYTES(read_file(dir / name), data) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.list(), names);
    }
};

const Bytes iso_text = "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1\n";

TEST(Auto, CommandLineFormsAndTheReport) {
    Folder f;
    f.add("iso.txt", iso_text);
    f.add("plain.txt", "plain ASCII\n");
    f.add("quoted.txt", "Za=BF=F3=B3=E6 g=EA=B6l=B1\n");
    f.add("bom.txt", "\xEF\xBB\xBFplain\n");
    const auto bad = model::message(model::Outcome::bad_arguments);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"iso.txt", "-auto"}, 0, "-isolatin\n"},
        {{"-AUTO", "iso.txt"}, 0, "-isolatin\n"},
        {{"iso.txt", "-auto", "-MIME"}, 0, "-isolatin\n"},
        {{"quoted.txt", "-MIME", "-Auto"}, 0, "-isolatin\n"},
        {{"quoted.txt", "-auto"}, 3, std::string(model::no_letters)},
        {{"plain.txt", "-auto"}, 3, std::string(model::no_letters)},
        {{"bom.txt", "-auto"}, 0, "-utf8\n"},
        {{"missing.txt", "-auto"}, 1, std::string(model::read_error)},
        {{".", "-auto"}, 1, std::string(model::read_error)},
        {{"iso.txt", "-auto", "out.txt"}, 2, std::string(bad)},
        {{"iso.txt", "-auto", "-LF"}, 2, std::string(bad)},
        {{"iso.txt", "-auto", "-MIME", "-MIME"}, 2, std::string(bad)},
        {{"iso.txt", "-win", "-auto"}, 2, std::string(bad)},
        {{"iso.txt", "-auto", "-auto"}, 2, std::string(bad)},
        {{"iso.txt", "-auto", "-win", "-mzv"}, 2, std::string(bad)},
        {{"iso.txt", "-auto", "-win", "-auto"}, 2, std::string(bad)},
        {{"iso.txt", "-aut"}, 2, std::string(bad)},
        {{"iso.txt", "-autox"}, 2, std::string(bad)},
        {{"-auto", "-win"}, 2, std::string(bad)},
    };
    for (const auto& c : cases) {
        auto r = run_zebulo(c.args, f.dir.path());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_TRUE(r.err.empty()) << shown;
        f.untouched();
    }
}

// Each candidate, on every route: direct, in place, through pipes, from
// standard input on a file that the shell has read a line of already.
TEST(Auto, ConvertsFromTheGuessOnEveryRoute) {
    std::vector<Bytes> lines = manual_lines("ls", 2);
    if (lines.size() < 12) GTEST_SKIP() << "manpages-pl is not installed";
    Bytes text;
    for (std::size_t i = 0; i < 12; ++i) text += lines[i];
    for (const std::string& from : candidates()) {
        SCOPED_TRACE(from);
        const Bytes in = model::convert({"-utf8", from}, text);
        const Bytes want = model::convert({from, "-latin2", "-CRLF"}, in);
        TempDir dir;
        write_file(dir / "in.txt", in);
        auto r = shell("$Z in.txt out.txt -auto -latin2 -CRLF", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "out.txt"), want);

        write_file(dir / "place.txt", in);
        r = shell("$Z place.txt -auto -latin2 -CRLF", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "place.txt"), want);
        EXPECT_TRUE(work_files(dir).empty());

        r = shell("cat in.txt | $Z /dev/stdin /dev/stdout -auto -latin2 -CRLF | cat", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(r.out, want);

        // The rest after the first line, decided and converted from there.
        const Bytes rest = in.substr(in.find('\n') + 1);
        r = shell("{ read -r first; $Z /dev/stdin /dev/stdout -auto -latin2 -CRLF; } "
                  "<in.txt",
                  dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(r.out, model::convert({from, "-latin2", "-CRLF"}, rest));
        EXPECT_TRUE(r.err.empty());
    }
}

// A source that cannot be read twice is held from its first byte above 127
// on: a MiB of ASCII before the letters goes through, and the letters after
// it are converted as in a file. A report reads the whole pipe.
TEST(Auto, APipeIsHeldFromItsFirstHighByte) {
    TempDir dir;
    const Bytes text = Bytes(1100 * 1024, 'a') + "\n" + iso_text;
    write_file(dir / "long.txt", text);
    const Bytes want = model::convert({"-isolatin", "-utf8"}, text);
    for (const char* line : {"cat long.txt | $Z /dev/stdin /dev/stdout -auto -utf8",
                             "$Z long.txt /dev/stdout -auto -utf8"}) {
        auto r = shell(line, dir.path());
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_SAME_BYTES(r.out, want) << line;
    }
    auto r = shell("cat long.txt | $Z /dev/stdin -auto", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-isolatin\n");
}

// The whole text of a file decides, and the report reads the whole input even
// from a pipe whose first piece alone would settle the answer. Here the first
// part is Mazovia, three times as much after it Macintosh.
TEST(Auto, AFileIsDecidedByItsWholeText) {
    std::vector<Bytes> lines = manual_lines("ls", 1);
    if (lines.size() < 20) GTEST_SKIP() << "manpages-pl is not installed";
    Bytes page;
    for (const Bytes& l : lines) page += l;
    const Bytes first = model::convert({"-utf8", "-mzv"}, page);
    const Bytes rest = model::convert({"-utf8", "-mac"}, page + page + page);
    TempDir dir;
    write_file(dir / "mixed.txt", first + rest);
    write_file(dir / "first.txt", first);
    write_file(dir / "rest.txt", rest);
    for (const char* line : {"$Z mixed.txt -auto",
                             "{ cat first.txt; sleep 0.3; cat rest.txt; } | $Z /dev/stdin -auto"}) {
        auto r = shell(line, dir.path());
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.out, "-mac\n") << line;
    }
    auto r = shell("$Z mixed.txt /dev/stdout -auto -utf8", dir.path());
    EXPECT_SAME_BYTES(r.out, model::convert({"-mac", "-utf8"}, first + rest));
}

// While a live pipe is being looked at, text before the first byte above 127
// comes out as it is read, its last byte too: a reader of "first line\n" gets
// the line while the writer still holds the pipe open.
TEST(Auto, ALivePipeLetsEachLineThroughAtOnce) {
    const struct {
        std::vector<std::string> options;
        Bytes line, out;
    } cases[] = {
        {{"-auto", "-utf8"}, "first line\n", "first line\n"},
        {{"-auto", "-utf8", "-CRLF"}, "first line\n", "first line\r\n"},
        {{"-auto", "-MIME", "-utf8"}, "first=20line\n", "first line\n"},
        {{"-auto", "-win"}, "first line\n", "first line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> args = {"/dev/stdin", "/dev/stdout"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Spawn s = zebulo_program(args);
        s.in = in[0];
        pid_t pid = launch(s, out[1]);
        ::close(in[0]);
        ::close(out[1]);
        ASSERT_EQ(::write(in[1], c.line.data(), c.line.size()),
                  static_cast<ssize_t>(c.line.size()));
        Bytes got = test::read_within(out[0], c.out.size(), 20);
        EXPECT_EQ(quote(got), quote(c.out)) << "while the pipe was open";
        ::close(in[1]);
        got += drain(out[0]);
        ::close(out[0]);
        EXPECT_EQ(wait_bounded(pid), 0);
        EXPECT_EQ(quote(got), quote(c.out)) << "once the pipe was closed";
    }
}

// -MIME: the guess is made on the decoded text; the conversion decodes too.
TEST(Auto, QuotedTextIsJudgedDecoded) {
    TempDir dir;
    const Bytes quoted = "Za=BF=F3=B3=E6 g=EA=\n=B6l=B1 ja=BC=F1\n";
    write_file(dir / "q.txt", quoted);
    for (const char* route : {"$Z q.txt out.txt -auto -MIME -utf8 && cat out.txt",
                              "cat q.txt | $Z /dev/stdin /dev/stdout -auto -MIME -utf8"}) {
        auto r = shell(route, dir.path());
        EXPECT_EQ(r.status, 0) << route;
        EXPECT_SAME_BYTES(r.out, model::convert({"-isolatin", "-MIME", "-utf8"}, quoted)) << route;
    }
}

// Too close to call: the report prints the close candidates with status 6
// (so the README's idiom converts nothing), and a conversion from -auto
// converts nothing on any route: a file destination is not made or stays as
// it was, the source in place stays as it was with no work file left; from a
// pipe only the text before the first byte above 127 goes out. Into a
// standard where the close candidates write the text alike it is converted.
TEST(Auto, UnsureConvertsNothing) {
    const Bytes toss = "first line\nby\xE6 \xAE\nlast\n";
    const Bytes before_high = "first line\nby";
    Folder f;
    f.add("toss.txt", toss);
    f.add("old.txt", "an older text\n");
    const std::string unsure(model::unsure);

    auto r = shell("$Z toss.txt -auto", f.dir.path());
    EXPECT_EQ(r.status, 6);
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.back(), '\n');
    std::vector<std::string> close;
    for (std::size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find_first_of(" \n", at);
        close.push_back(r.out.substr(at, end - at));
    }
    ASSERT_GE(close.size(), 2u) << r.out;
    for (std::size_t a = 0; a < close.size(); ++a) {
        ASSERT_NE(model::find_standard(close[a]), nullptr) << close[a];
        for (std::size_t b = a + 1; b < close.size(); ++b)
            EXPECT_NE(in_utf8(close[a], toss), in_utf8(close[b], toss)) << r.out;
    }
    f.untouched();

    const struct {
        const char* line;
        Bytes out;
    } cases[] = {
        {"if s=$($Z toss.txt -auto); then $Z toss.txt new.txt \"$s\" -utf8; fi; test ! -e new.txt",
         ""},
        {"$Z toss.txt new.txt -auto -utf8", unsure},
        {"$Z toss.txt old.txt -auto -utf8", unsure},
        {"$Z toss.txt -auto -utf8", unsure}, // in place
        {"$Z toss.txt -auto -MIME -utf8 -CRLF", unsure},
        {"set -o pipefail; cat toss.txt | $Z /dev/stdin /dev/stdout -auto -utf8 | cat",
         before_high + unsure},
    };
    for (const auto& c : cases) {
        r = shell(c.line, f.dir.path());
        EXPECT_EQ(r.status, std::string_view(c.line).starts_with("if") ? 0 : 6) << c.line;
        EXPECT_SAME_BYTES(r.out, c.out) << c.line;
        f.untouched();
    }
    r = shell("cat toss.txt | $Z /dev/stdin piped.txt -auto -utf8", f.dir.path());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, unsure);
    EXPECT_SAME_BYTES(read_file(f.dir / "piped.txt"), before_high);
    ASSERT_EQ(::unlink((f.dir / "piped.txt").c_str()), 0);

    for (const std::string into : {"-latin2", "-bez"}) {
        bool alike = true;
        for (const std::string& c : close)
            alike =
                alike && model::convert({c, into}, toss) == model::convert({close[0], into}, toss);
        ASSERT_TRUE(alike) << into;
        for (const char* route : {"$Z toss.txt /dev/stdout -auto ",
                                  "cat toss.txt | $Z /dev/stdin /dev/stdout -auto "}) {
            r = shell(route + into, f.dir.path());
            EXPECT_EQ(r.status, 0) << route << into;
            EXPECT_SAME_BYTES(r.out, model::convert({close[0], into}, toss)) << route << into;
        }
    }
    f.untouched();
}

// The look of a pipe settles on text where Mazovia and its FIDO form read
// every byte alike; the conversion goes on with both kept and chooses between
// them at the first c-acute, so that the pipe converts as the file does, both
// ways, decoded from quoted bytes too.
TEST(Auto, APipeChoosesAgainWhereTheKeptReadingsDiffer) {
    Bytes text;
    for (int k = 0; k < 3000; ++k) text += "Zażółw gęślą jaźń, źrebię śpi na łące.\n";
    for (int k = 0; k < 3000; ++k) text += "Pięć ćwiczeń, ćma i być.\n";
    TempDir dir;
    for (const std::string from : {"-fidomzv", "-mzv"}) {
        SCOPED_TRACE(from);
        const Bytes in = model::convert({"-utf8", from}, text);
        Bytes quoted;
        for (char c : in) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 128 || c == '=') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", b);
                quoted += hex;
            } else {
                quoted += c;
            }
        }
        write_file(dir / "in.txt", in);
        write_file(dir / "quoted.txt", quoted);
        const struct {
            const char* line;
            Bytes want;
        } cases[] = {
            {"cat in.txt | $Z /dev/stdin /dev/stdout -auto -utf8", text},
            {"$Z in.txt /dev/stdout -auto -utf8", text},
            {"cat quoted.txt | $Z /dev/stdin /dev/stdout -auto -MIME -utf8 -CRLF",
             model::convert({"-utf8", "-utf8", "-CRLF"}, text)},
            {"cat in.txt | $Z /dev/stdin /dev/stdout -auto -latin2",
             model::convert({"-utf8", "-latin2"}, text)},
        };
        for (const auto& c : cases) {
            auto r = shell(c.line, dir.path());
            EXPECT_EQ(r.status, 0) << c.line;
            EXPECT_SAME_BYTES(r.out, c.want) << c.line;
        }
    }
}

// UTF-8 settles a pipe's look after 32 clean sequences. A stray byte later on
// that leaves more than one in a thousand bytes above 127 in the text so far
// is held and looked at: where the text from there brings it back within
// that, UTF-8 goes on (the stray passes as it does from the file); where it
// does not, UTF-8 is shown wrong, what went out stays and nothing after the
// stray is written, with status 6.
TEST(Auto, APipeStopsWhereUtf8IsShownWrong) {
    Bytes utf8;
    while (utf8.size() < 400 * 1024) // a look that settles on UTF-8 long before the strays
        utf8 += "Zażółć gęślą jaźń: a line of text that is mostly plain ASCII.\n";
    Bytes iso;
    for (int k = 0; k < 50; ++k)
        iso += model::convert({"-utf8", "-isolatin"}, "Zażółć gęślą jaźń.\n");
    TempDir dir;
    // Forty lines settle the look (where they come apart from the rest); the
    // stray after them is one in some 700 bytes above 127, the text after it
    // brings that back.
    const Bytes start = utf8.substr(0, utf8.find('\n') + 1);
    Bytes forty;
    for (int k = 0; k < 40; ++k) forty += start;
    write_file(dir / "forty.txt", forty);
    write_file(dir / "rest.txt", "one stray \xB1 byte\n" + utf8);
    auto r =
        shell("{ cat forty.txt; sleep 0.3; cat rest.txt; } | $Z /dev/stdin /dev/stdout -auto -utf8",
              dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(r.out, forty + read_file(dir / "rest.txt"));

    const Bytes mixed = utf8 + iso + utf8.substr(0, 5000);
    write_file(dir / "mixed.txt", mixed);
    r = shell("cat mixed.txt | $Z /dev/stdin out.txt -auto -utf8", dir.path());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, model::unsure);
    const Bytes out = read_file(dir / "out.txt");
    EXPECT_GT(out.size(), utf8.size()) << "the UTF-8 before the strays went out";
    EXPECT_LT(out.size(), utf8.size() + iso.size()) << "nothing after the stop";
    EXPECT_SAME_BYTES(out, mixed.substr(0, out.size()));
}

// A UTF-8 text cut inside its last character is UTF-8, on every route; the
// cut sequence passes unchanged.
TEST(Auto, ACutEndIsUtf8) {
    Bytes lines;
    for (int k = 0; k < 50; ++k) lines += "Zażółć gęślą jaźń.\n";
    TempDir dir;
    write_file(dir / "cut.txt", lines + "\xC4");
    auto r = shell("$Z cut.txt -auto", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-utf8\n");
    for (const char* line : {"$Z cut.txt /dev/stdout -auto -utf8",
                             "cat cut.txt | $Z /dev/stdin /dev/stdout -auto -utf8"}) {
        r = shell(line, dir.path());
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_SAME_BYTES(r.out, lines + "\xC4") << line;
    }
    r = shell("cat cut.txt | $Z /dev/stdin /dev/stdout -auto -latin2", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(r.out, model::convert({"-utf8", "-latin2"}, lines) + "\xC4");
}

} // namespace
} // namespace zebulo::test
