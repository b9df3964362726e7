// Whether a source is text: the rule over a table of cases, fed whole, split
// at every offset and byte by byte; far into a long text; and the vector scan
// against the plain one.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "text_check.hpp"

namespace zebulo::test {
namespace {

// The table test looks at found only where a finding is expected, that is, where text is false.
struct Outcome {
    bool text;
    TextCheck::Finding found;
};

// The cuts must ascend and stay within the text, since cut - at is unsigned and would wrap. Cuts
// at 1 and 3 in five bytes feed pieces of 1, 2 and 2; no cuts feed the text whole.
Outcome check_in_pieces(const Bytes& b, const std::vector<std::size_t>& cuts) {
    TextCheck c;
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        c.count(p + at, cut - at);
        at = cut;
    }
    c.count(p + at, b.size() - at);
    // Holds for texts that are not text as well: the bytes after the deciding one must still be
    // counted, as when a NUL comes first and whole lines follow.
    EXPECT_EQ(c.seen(), b.size());
    return {c.text(), c.first()};
}

// Every other byte a NUL: ASCII text in UTF-16 (LE: the NUL second).
Bytes utf16(const std::string& ascii, bool le) {
    Bytes b;
    for (char c : ascii) {
        // The side of the NUL sets the offsets in the table: the first one is at 1 in LE and at 0
        // in BE, and a BOM in front moves them to 3 and 2.
        if (!le) b += '\0';
        b += c;
        if (le) b += '\0';
    }
    return b;
}

Bytes repeated(const Bytes& unit, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b += unit;
    return b;
}

// A line of Polish text in ISO 8859-2.
const Bytes line = "Zaj\xEA\xB3\xB1 si\xEA tym, co mia\xB3"
                   "a w r\xEAku.\n";

struct Case {
    const char* name;
    Bytes bytes;
    // Nothing: text; else what decided it.
    std::optional<TextCheck::Finding> found;
};

TEST(TextCheck, DecidesEachCaseOfTheTableHoweverTheTextIsSplit) {
    const Bytes lines = repeated(line, 4);
    // One short of the sixteen strays that decide, so the row built from it must still pass as
    // text.
    Bytes fifteen_strays; // each a letter and a control
    for (char c : Bytes("\x02\x03\x04\x05\x06\x07\x0B\x0E\x0F\x10\x11\x12\x13\x14\x15"))
        fifteen_strays += Bytes("a") + c;
    // Ten strays at 0, 256 and so on, 2560 bytes in all. The row that puts sixteen more after them
    // expects the finding at spread.size(), not at 0, so strays that lie far back must have
    // dropped out of the count.
    const Bytes spread = repeated(Bytes("\x15") + Bytes(255, 'x'), 10); // 256 apart
    // Two rows pin the limit of sixteen strays within 256 bytes. With strays from offset 0 to 256
    // the span is 257 bytes and the text passes; from 2 to 257 it is 256 and the finding is the
    // first of them, at 2. SOH at the start of a line is no stray, so twenty such lines pass,
    // while sixteen inside lines do not.
    const std::vector<Case> cases = {
        {"plain Polish text", lines, std::nullopt},
        {"empty", "", std::nullopt},
        {"TAB", "a\tb\t\tc\n", std::nullopt},
        {"CR LF and lone CR", "a\r\nb\rc\r\n", std::nullopt},
        {"FF between pages", lines + "\f" + lines + "\f", std::nullopt},
        {"overstrike with BS", "N\bNA\bAM\bME\bE\n_\bb_\bo_\bl_\bd\n", std::nullopt},
        {"printer codes with ESC",
         "\x1B"
         "E\x1B(s3B" +
             line + "\x1B[1mX\x1B[0m\n",
         std::nullopt},
        {"Ctrl-Z at the end", lines + "\x1A", std::nullopt},
        {"Ctrl-Z in the middle, many", lines + repeated("\x1A", 40) + lines, std::nullopt},
        {"kludge lines after CR", "\x01MSGID: 2:480/1 1\r\x01PID: x\r" + lines + "\r\x01Via y\r",
         std::nullopt},
        {"kludge lines after LF",
         lines + repeated("\x01"
                          "INTL 2:480/1\n",
                          20),
         std::nullopt},
        {"fifteen strays close together", lines + fifteen_strays + lines, std::nullopt},
        {"strays 256 bytes apart", spread, std::nullopt},
        {"sixteen strays over 257 bytes",
         Bytes("\x02") + repeated("\x03", 14) + Bytes(241, 'x') + "\x04" + lines, std::nullopt},
        {"a NUL", lines + Bytes(1, '\0') + lines, TextCheck::Finding{4 * line.size(), 0, false}},
        {"a NUL first", Bytes(1, '\0') + lines, TextCheck::Finding{0, 0, false}},
        {"a NUL last", lines + Bytes(1, '\0'), TextCheck::Finding{4 * line.size(), 0, false}},
        {"an ELF header",
         Bytes("\x7F"
               "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0",
               20),
         TextCheck::Finding{7, 0, false}},
        {"sixteen strays within 256 bytes",
         Bytes("ab\x0E") + Bytes(240, 'x') + "\x1F" + repeated("\x10", 14),
         TextCheck::Finding{2, 0x0E, false}},
        {"SOH inside lines", lines + repeated("x\x01", 16),
         TextCheck::Finding{lines.size() + 1, 0x01, false}},
        {"sixteen strays after many spread", spread + repeated("\x1C", 16),
         TextCheck::Finding{spread.size(), 0x1C, false}},
        {"UTF-16 LE", utf16("Ala ma kota.\r\n", true), TextCheck::Finding{1, 0, true}},
        {"UTF-16 BE", utf16("Ala ma kota.\r\n", false), TextCheck::Finding{0, 0, true}},
        {"UTF-16 LE with a BOM and Polish letters",
         Bytes("\xFF\xFE") + utf16("Zaj", true) + "\x19\x01\x42\x01\x05\x01" + utf16(" si\n", true),
         TextCheck::Finding{3, 0, true}},
        {"UTF-16 BE with a BOM", Bytes("\xFE\xFF") + utf16("kot", false),
         TextCheck::Finding{2, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one empty list of cuts, which is the text fed whole.
        std::vector<std::vector<std::size_t>> splits = {{}};
        // Each text is read once for every offset in it, so the work grows with the square of its
        // length; long texts belong in a test of their own, with fewer cuts.
        for (std::size_t s = 1; s < c.bytes.size(); ++s) splits.push_back({s});
        std::vector<std::size_t> each;
        for (std::size_t s = 1; s < c.bytes.size(); ++s) each.push_back(s);
        // Cuts at every offset make pieces of one byte. For texts of up to one byte the list is
        // empty and repeats the whole run.
        splits.push_back(each);
        for (const auto& cuts : splits) {
            const Outcome o = check_in_pieces(c.bytes, cuts);
            SCOPED_TRACE(cuts.empty()       ? std::string("whole")
                         : cuts.size() == 1 ? "split at " + std::to_string(cuts[0])
                                            : std::to_string(cuts.size() + 1) + " pieces");
            // An assertion that ends the test, because the offsets and values compared below mean
            // nothing once the verdict itself is wrong.
            ASSERT_EQ(o.text, !c.found);
            if (!c.found) continue;
            EXPECT_EQ(o.found.offset, c.found->offset);
            EXPECT_EQ(o.found.value, c.found->value);
            EXPECT_EQ(o.found.utf16, c.found->utf16);
        }
    }
}

TEST(TextCheck, FindsTheFirstNulFarIntoALongTextInPieces) {
    Bytes b = repeated(line, 40000); // about 1.3 MB
    // The line is 33 bytes, so the text has 1,320,000 and the NUL stands at 1,319,000.
    const std::size_t nul = b.size() - 1000;
    b[nul] = '\0';
    b[nul + 7] = '\0'; // a later one does not move the finding
    std::vector<std::size_t> cuts;
    // 4093 is 61 more than a multiple of 64, so the cuts fall at ever different places within a
    // 64-byte step.
    for (std::size_t s = 4093; s < b.size(); s += 4093) cuts.push_back(s);
    const Outcome o = check_in_pieces(b, cuts);
    EXPECT_FALSE(o.text);
    EXPECT_EQ(o.found.offset, nul);
    EXPECT_EQ(o.found.value, 0);
    EXPECT_FALSE(o.found.utf16); // beyond the window UTF-16 is told over
}

TEST(TextCheck, VectorScanAgreesWithThePlainOne) {
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rnd(27);
    // Mostly text, with every byte below 64 somewhere, at every offset in a
    // 64-byte step and in the tails.
    for (int round = 0; round < 2000; ++round) {
        // Lengths from 0 to 299, so empty texts and ones shorter than a vector come up as well.
        const std::size_t n = rnd() % 300;
        Bytes b(n, 'a');
        for (auto& ch : b) {
            const unsigned r = rnd() % 64;
            // Of 64 draws, 40 give a letter, 16 one of the eight listed bytes and 8 any byte below
            // 64. A draw of 42 gives 42 % 8 = 2, the CR.
            ch = static_cast<char>(r < 40   ? 'a' + r % 26
                                   : r < 56 ? "\t\n\r\f\b\x1A\x1B "[r % 8]
                                            : rnd() % 64);
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
        // Starting up to three bytes in shifts the alignment of the data. The bound by n keeps n -
        // from from wrapping, and from equal to n scans nothing.
        for (std::size_t from = 0; from <= std::min<std::size_t>(n, 3); ++from)
            ASSERT_EQ(first_control(p + from, n - from), first_control_portable(p + from, n - from))
                << quote(b) << " from " << from;
    }
    // Each byte value alone in a long run of text, at several offsets.
    for (int v = 0; v < 256; ++v)
        for (std::size_t at : {0u, 15u, 16u, 63u, 64u, 100u, 199u}) {
            // The offsets lie on both sides of the 16-byte and 64-byte edges; 200 bytes are three
            // steps of 64 and eight over, so 199 is the last byte of the tail.
            Bytes b(200, 'x');
            b[at] = static_cast<char>(v);
            const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
            ASSERT_EQ(first_control(p, b.size()), first_control_portable(p, b.size()))
                << "byte " << v << " at " << at;
        }
}

} // namespace
} // namespace zebulo::test
