// Out of UTF-8 over the whole first plane, against iconv: every character
// that iconv -t CHARSET//TRANSLIT writes as something other than "?" the
// program writes as something other than "?" too, but for the characters
// whose iconv form would change what they say (the list in docs/accuracy.md).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "buffer.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/model.hpp"

namespace zebulo::test {
namespace {

struct Sweep {
    const char* option;  // the destination
    const char* charset; // iconv's charset of its page, or the one the page is built on
    bool letters_in;     // the 18 letters took the place of some of the charset's characters
};

const Sweep sweeps[] = {
    {"-latin2", "CP852", false},      {"-isolatin", "ISO-8859-2", false},
    {"-win", "CP1250", false},        {"-mac", "MAC-CENTRALEUROPE", false},
    {"-mzv", "CP437", true},          {"-fidomzv", "CP437", true},
    {"-amigapl", "ISO-8859-1", true}, {"-kwu", "ISO-8859-1", true},
    {"-bez", "ASCII", true},
};

void PrintTo(const Sweep& s, std::ostream* os) {
    *os << s.option << " (" << s.charset << ")";
}

class FirstPlane : public ::testing::TestWithParam<Sweep> {};

std::string sweep_name(const ::testing::TestParamInfo<Sweep>& p) {
    return std::string(p.param.option + 1);
}

INSTANTIATE_TEST_SUITE_P(Each, FirstPlane, ::testing::ValuesIn(sweeps), sweep_name);

// The characters that become "?" where iconv writes something, on purpose.
std::set<char32_t> deliberately_lost(bool letters_in) {
    std::set<char32_t> s = {// The marks that change what a character says, written alone: iconv
                            // leaves them out.
                            0x305, 0x334, 0x335, 0x336, 0x337, 0x338, 0x33F, 0x20D2, 0x20D3, 0x20D8,
                            0x20D9, 0x20DA, 0x20E0, 0x20E5, 0x20E6, 0x20EA, 0x20EB,
                            // Micro as u.
                            0xB5, 0x3BC, 0x3382, 0x338C, 0x338D, 0x3395, 0x339B, 0x33B2, 0x33B6,
                            0x33BC,
                            // Exponents on the line.
                            0xB2, 0xB3, 0xB9, 0x2070, 0x2071, 0x2074, 0x2075, 0x2076, 0x2077,
                            0x2078, 0x2079, 0x207A, 0x207C, 0x207D, 0x207E, 0x207F,
                            // rad/s^2: longer than twice the character.
                            0x33AF};
    // Where a letter took the place of the charset's character that iconv's
    // only form uses: ᴭ as Æ, ￡ as £.
    if (letters_in) s.insert({0x1D2D, 0xFFE1});
    return s;
}

bool iconv_knows(const std::string& charset) {
    const std::string list = model::output_of("iconv -l 2>/dev/null");
    return list.find(charset + "//") != std::string::npos;
}

TEST_P(FirstPlane, NoQuestionMarkWhereIconvWritesAForm) {
    const Sweep& s = GetParam();
    if (!iconv_knows(s.charset)) GTEST_SKIP() << "iconv has no " << s.charset;
    // Every code point of the plane but the surrogates and the line end, each
    // on a line of its own; for the program each line also ends in a stray
    // byte, so that no character takes a mark from the line before.
    std::vector<char32_t> chars;
    std::string lines, separated;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c == '\n' || (c >= 0xD800 && c <= 0xDFFF)) continue;
        chars.push_back(c);
        lines += model::utf8_of(c) + "\n";
        separated += model::utf8_of(c) + "\n\xFF";
    }
    TempDir dir;
    write_file(dir / "plane.txt", lines);
    const std::string iconv =
        model::output_of("LC_ALL=C.UTF-8 iconv -f UTF-8 -t " + std::string(s.charset) +
                         "//TRANSLIT " + (dir / "plane.txt") + " 2>/dev/null");
    bool lost = false;
    const Bytes mine = convert_bytes({"-utf8", s.option}, separated, default_block, &lost);

    std::vector<std::string> theirs, ours;
    for (std::size_t i = 0, next; (next = iconv.find('\n', i)) != std::string::npos; i = next + 1)
        theirs.push_back(iconv.substr(i, next - i));
    for (std::size_t i = 0, next; (next = mine.find("\n\xFF", i)) != std::string::npos;
         i = next + 2)
        ours.push_back(mine.substr(i, next - i));
    ASSERT_EQ(theirs.size(), chars.size()) << "iconv wrote no line per character";
    ASSERT_EQ(ours.size(), chars.size());

    const std::set<char32_t> deliberate = deliberately_lost(s.letters_in);
    std::size_t written = 0, lost_by_us = 0;
    std::string unexpected;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (theirs[i] == "?" && chars[i] != '?') continue;
        ++written;
        if (ours[i] != "?" || chars[i] == '?') continue;
        ++lost_by_us;
        if (deliberate.count(chars[i])) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(chars[i]));
        unexpected += hex;
    }
    std::printf("%s (%s): iconv writes %zu characters, the program turns %zu of them into ?\n",
                s.option, s.charset, written, lost_by_us);
    RecordProperty("iconv_writes", static_cast<int>(written));
    RecordProperty("question_marks", static_cast<int>(lost_by_us));
    EXPECT_TRUE(lost) << "the deliberate ones end in status 4";
    EXPECT_EQ(unexpected, "") << "'?' where iconv writes a form";
}

} // namespace
} // namespace zebulo::test
