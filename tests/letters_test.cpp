/*
 * Checks the letter tables and the byte map built from two of them by direct calls, without
 * running the program. The helpers look tables up by option and apply a map to a copy of the
 * input; the results are held against hand-written bytes and against the model. The model meets
 * the same hand-written bytes, so the comparison over all pairs does not rest on it blindly.
 */
#include <gtest/gtest.h>

#include <set>

#include "letters.hpp"
#include "support/bytes.hpp"
#include "support/model.hpp"

namespace zebulo {
namespace {

using test::Bytes;

// An unknown option throws, so a misspelt case fails instead of testing some other table. The
// tests here ask only for standards that are not UTF-8.
const LetterTable& table_of(std::string_view option) {
    for (const Standard& s : standards)
        if (s.option == option) return *s.table;
    throw std::invalid_argument("no such standard");
}

// The map overwrites its buffer, so it works on a copy and the caller can use the same input
// again.
Bytes translate(std::string_view from, std::string_view to, const Bytes& in) {
    LetterMap map(table_of(from), table_of(to));
    Bytes out = in;
    map.apply(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return out;
}

TEST(Letters, TablesHoldNoZeroCrOrLf) {
    for (const Standard& s : standards) {
        if (s.utf8()) continue;
        const LetterTable& t = *s.table;
        for (std::size_t k = 0; k < letter_count; ++k) {
            EXPECT_NE(t[k], 0) << s.option << " position " << k;
            EXPECT_NE(t[k], '\r') << s.option << " position " << k;
            EXPECT_NE(t[k], '\n') << s.option << " position " << k;
        }
    }
}

TEST(Letters, OnlyThePlainTableRepeatsCodes) {
    for (const Standard& s : standards) {
        if (s.utf8()) continue;
        // The set drops repeats. In -bez both z and Z stand twice among the 18 letters, which
        // leaves 16 codes.
        std::set<std::uint8_t> codes(s.table->begin(), s.table->begin() + letter_count);
        EXPECT_EQ(codes.size(), s.option == "-bez" ? 16u : 18u) << s.option;
    }
    EXPECT_EQ(std::string(bezogonkow_zn.begin(), bezogonkow_zn.begin() + 18), "acelnoszzACELNOSZZ");
}

TEST(Letters, Substitution) {
    struct Case {
        std::string_view from, to;
        Bytes in, want;
    } cases[] = {
        {"-isolatin", "-latin2", "\xB1\xA5", "\xA5\xA5"},  // A5 is not an ISO 8859-2 letter
        {"-bez", "-latin2", "zoo", "\xBE\xA2\xA2"},        // first match: z is z-dot
        {"-bez", "-latin2", "ZAZ", "\xBD\xA4\xBD"},        //   and Z is Z-dot
        {"-win", "-bez", "\x9C\x9F\xAF\x8F", "szZZ"},      // every letter to its base letter
        {"-isolatin", "-amigapl", "\xBF\xBC", "\xFB\xFA"}, // z-dot before z-acute
        {"-win", "-latin2", "\xB9\xA5", "\xA5\xA4"},       // a replacement is not looked up again
        {"-mzv", "-latin2", "\x86\xA5", "\xA5\xE3"},
        {"-mzv", "-fidomzv", "\x8D\x95\x87", "\x87\x95\x87"}, // only c-acute differs
        {"-win", "-win", "\xB9\x9C\xA5", "\xB9\x9C\xA5"},
        {"-bez", "-bez", "zZ", "zZ"},
        {"-latin2", "-isolatin", Bytes("\x00\x1A\xFF\r\n", 5), Bytes("\x00\x1A\xFF\r\n", 5)},
    };
    // A replacement looked up again would show in the row B9 A5: B9 becomes A5, itself a -win
    // letter that turns into A4, so the result would be A4 A4 and not A5 A4.
    for (const Case& c : cases) {
        const model::Options options = {std::string(c.from), std::string(c.to)};
        EXPECT_SAME_BYTES(model::convert(options, c.in), c.want) << "model: " << c.from << c.to;
        EXPECT_SAME_BYTES(translate(c.from, c.to, c.in), c.want) << c.from << " " << c.to;
    }
}

// Every byte, for every pair of standards, against the model's scan.
TEST(Letters, MapAgreesWithPositionScanForAllPairs) {
    Bytes all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (const Standard& from : standards) {
        for (const Standard& to : standards) {
            if (from.utf8() || to.utf8()) continue; // no byte map
            Bytes got = translate(from.option, to.option, all);
            EXPECT_SAME_BYTES(
                got, model::convert({std::string(from.option), std::string(to.option)}, all))
                << from.option << " " << to.option;
            // The letters themselves go position by position, but for -bez's repeats.
            for (std::size_t k = 0; k < letter_count; ++k) {
                std::uint8_t code = (*from.table)[k];
                // The search ends at k at the latest. For -bez, k = 8 is the second z, so first
                // stops at 7 and the letter expected is the one at position 7 of the other table.
                std::size_t first = 0;
                while ((*from.table)[first] != code) ++first;
                // The input held each byte value at its own index, so got[code] is what code was
                // turned into.
                EXPECT_EQ(static_cast<std::uint8_t>(got[code]), (*to.table)[first])
                    << from.option << " " << to.option << " position " << k;
            }
        }
    }
}

// The refused third table must leave the count and both earlier choices as they were.
TEST(Letters, SelectionTakesTwoStandardsAndRefusesAThird) {
    Selection s;
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.copy(win_zn));
    EXPECT_TRUE(s.copy(latin2_zn));
    EXPECT_FALSE(s.copy(mzv_zn));
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.porownanie(), win_zn);
    EXPECT_EQ(s.wymiana(), latin2_zn);
}

} // namespace
} // namespace zebulo
