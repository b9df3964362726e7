// The counts of --survey over a stream given in pieces: a table of cases,
// each split at every point (and byte by byte), on every code path.
#include "survey.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/paths.hpp"

namespace zebulo {
namespace {

using test::Bytes;

} // namespace

// Stands between the two unnamed namespaces, in the namespace of SurveyCounts, because GoogleTest
// finds it by argument-dependent lookup, which does not look into an unnamed one. Moved inside, it
// would no longer be found when a failed comparison is printed.
void PrintTo(const SurveyCounts& c, std::ostream* os) {
    *os << "bytes " << c.bytes << " lf " << c.lf << " crlf " << c.crlf << " cr " << c.cr
        << " quoted " << c.quoted << " soft " << c.soft << " ctrl-z " << c.ctrl_z << " bom "
        << static_cast<int>(c.bom) << " utf8 " << c.utf8 << " sequences " << c.utf8_sequences;
}

namespace {

struct Case {
    const char* what;
    Bytes text;
    SurveyCounts want;
};

// Sets only the line-end and "=" counts; bytes is filled in by cases(), and the other fields keep
// the defaults of SurveyCounts unless a row changes them through with().
SurveyCounts counts(std::uint64_t lf, std::uint64_t crlf, std::uint64_t cr,
                    std::uint64_t quoted = 0, std::uint64_t soft = 0) {
    SurveyCounts c;
    c.lf = lf, c.crlf = crlf, c.cr = cr, c.quoted = quoted, c.soft = soft;
    return c;
}

// Takes the counts by value and hands the changed copy back, so that a row of the table can state
// its unusual fields within one expression.
SurveyCounts with(SurveyCounts c, auto change) {
    change(c);
    return c;
}

Bytes repeat(const Bytes& s, int n) {
    Bytes r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A "=" that begins no sequence uses up only itself: in "==41=3D41" the first is passed over,
// "=41" and "=3D" count, and the last "41" is plain text, which makes two. In the mail row ctrl_z
// is the offset of the first Ctrl-Z: 40 units of 14 bytes, then four more bytes, so 564.
std::vector<Case> cases() {
    std::vector<Case> v = {
        {"empty", "", counts(0, 0, 0)},
        {"each line end", "a\nb\r\nc\rd", counts(1, 1, 1)},
        {"CR before CR LF", "\r\r\n", counts(0, 1, 1)},
        {"LF CR is two", "\n\r", counts(1, 0, 1)},
        {"sequences either case", "=41=4a=Fe", counts(0, 0, 0, 3)},
        {"soft breaks", "a=\nb=\r\nc", counts(1, 1, 0, 0, 2)},
        {"equals read again", "==41=3D41", counts(0, 0, 0, 2)},
        {"no sequence", "=G1=4G=\rx= 1", counts(0, 0, 1)},
        {"cut at the end", "x=4", counts(0, 0, 0)},
        {"equals at the end", "x=", counts(0, 0, 0)},
        {"CR after equals at the end", "=\r", counts(0, 0, 1)},
        {"UTF-8 BOM", "\xEF\xBB\xBFz",
         with(counts(0, 0, 0),
              [](auto& c) {
                  c.bom = Bom::utf8;
                  // The three bytes of the BOM are themselves a UTF-8 sequence and are counted as
                  // one; the "z" after them adds none.
                  c.utf8_sequences = 1;
              })},
        {"UTF-8 BOM cut", "\xEF\xBB", with(counts(0, 0, 0), [](auto& c) { c.utf8 = false; })},
        {"UTF-16LE BOM", Bytes("\xFF\xFEz\0", 4),
         with(counts(0, 0, 0),
              [](auto& c) {
                  // The byte FF never occurs in UTF-8, hence utf8 is false as well. The row gives
                  // the length 4 because its text holds a NUL, where a bare literal would end.
                  c.bom = Bom::utf16le;
                  c.utf8 = false;
              })},
        {"UTF-16BE BOM", Bytes("\xFE\xFF\0z", 4),
         with(counts(0, 0, 0),
              [](auto& c) {
                  c.bom = Bom::utf16be;
                  c.utf8 = false;
              })},
        {"Ctrl-Z first", "ab\x1A\r\n\x1A", with(counts(0, 1, 0), [](auto& c) { c.ctrl_z = 2; })},
        {"UTF-8 letters", "\xC4\x85\xC5\x82\xE2\x80\x94",
         with(counts(0, 0, 0), [](auto& c) { c.utf8_sequences = 3; })},
        {"a stray before a sequence", "\xB1\xC4\x85",
         with(counts(0, 0, 0), [](auto& c) { c.utf8 = false; })},
        {"a byte standard", "\xB1\xE6", with(counts(0, 0, 0), [](auto& c) { c.utf8 = false; })},
        {"UTF-8 cut short", "a\xC4", with(counts(0, 0, 0), [](auto& c) { c.utf8 = false; })},
        {"a surrogate", "\xED\xA0\x80", with(counts(0, 0, 0), [](auto& c) { c.utf8 = false; })},
        // Long enough for the vector loops: line ends and sequences across the
        // vectors' edges, rare bytes among them.
        {"a mail", repeat("ab=B1\r\n=\r\nx\x0C\x1B[", 40) + "c\rd\n\x1A",
         with(counts(1, 80, 1, 40, 40),
              [](auto& c) { c.ctrl_z = 40 * 14 + 4; })}, // 14 bytes repeated
        // Every kind of "=" again, in the vectors: digits of either case,
        // the bytes around the digits' ranges, "=" before "=".
        {"equals in the vectors", repeat("=4a=Fe=G1=4G=\rx= 1==41=\n=@`=:/=/0=9f=\xE6\xE6", 20),
         with(counts(20, 0, 20, 80, 20), [](auto& c) { c.utf8 = false; })},
        {"CR LF texts", repeat("\r\n", 150) + repeat("xy\r", 31) + "z" + repeat("\n", 33),
         counts(33, 150, 31)},
        {"TAB and controls", repeat(Bytes("\t\x01\x07\0=\n", 6), 70) + "\xC5\xBC",
         with(counts(70, 0, 0, 0, 70), [](auto& c) { c.utf8_sequences = 1; })},
    };
    // By reference, so that the length lands in the table itself; a new row need not state it.
    for (Case& c : v) c.want.bytes = c.text.size();
    return v;
}

// Each part is an offset and a length. The parts must follow one another from 0 to the end of the
// text, or the counts are those of some other text.
SurveyCounts count_in(const std::vector<std::pair<std::size_t, std::size_t>>& parts,
                      const Bytes& text) {
    Survey s;
    for (auto [from, n] : parts)
        s.count(reinterpret_cast<const std::uint8_t*>(text.data()) + from, n);
    // Comes after the last piece, since some endings can be judged only there: "a\xC4" is bad
    // UTF-8 only because nothing follows.
    return s.finish();
}

class SurveyCounting : public test::OnEachPath {};

TEST_P(SurveyCounting, EveryCaseAtEverySplit) {
    for (const Case& c : cases()) {
        const std::size_t n = c.text.size();
        // Each copy on its own, so that a read past a piece's end shows under
        // the sanitizer.
        EXPECT_EQ(count_in({{0, n}}, c.text), c.want) << c.what;
        // Runs from 0 to n inclusive, so an empty first piece and an empty last one are fed too.
        for (std::size_t k = 0; k <= n; ++k)
            EXPECT_EQ(count_in({{0, k}, {k, n - k}}, c.text), c.want) << c.what << " at " << k;
        // For the empty text this list stays empty, and finish() is then called without a single
        // count().
        std::vector<std::pair<std::size_t, std::size_t>> bytes;
        for (std::size_t k = 0; k < n; ++k) bytes.push_back({k, 1});
        EXPECT_EQ(count_in(bytes, c.text), c.want) << c.what << " byte by byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Each, SurveyCounting, ::testing::ValuesIn(all_paths),
                         test::path_param_name);

} // namespace
} // namespace zebulo
