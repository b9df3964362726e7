// Whole code pages: every byte of each byte standard against iconv (the four
// pages iconv knows, and 437 and 8859-1 under the four others), and round
// trips through UTF-8 for every byte and every character of each page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "streams.hpp"
#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const model::Standard& utf8_model() {
    return *model::find_standard("-utf8");
}

std::string hex(unsigned char b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

// The position of the letter whose code is b, or 18.
std::size_t letter_at(const model::Standard& s, unsigned char b) {
    std::size_t k = 0;
    while (k < 18 && s.letters[k] != std::string_view(reinterpret_cast<const char*>(&b), 1)) ++k;
    return k;
}

TEST(Pages, EveryByteAsIconvHasItOrAsTheLetterTableSays) {
    if (!tool_present("/usr/bin/iconv")) GTEST_SKIP() << "no iconv";
    // How many of iconv's characters the letters replace, and which bytes
    // iconv refuses.
    const struct {
        std::string_view option;
        int letters_put_in;
        std::string refused;
    } expect[] = {{"-isolatin", 0, ""}, {"-latin2", 0, ""}, {"-win", 0, "81 83 88 90 98 "},
                  {"-mac", 0, ""},      {"-mzv", 17, ""},   {"-fidomzv", 17, ""},
                  {"-amigapl", 16, ""}, {"-kwu", 16, ""}};
    for (const auto& e : expect) {
        const model::Standard& s = *model::find_standard(e.option);
        const std::array<char32_t, 128> iconv = model::iconv_page(s.charset);
        int put_in = 0;
        std::string refused;
        for (int b = 0x80; b < 0x100; ++b) {
            const char32_t theirs = iconv[b - 0x80];
            if (!theirs) refused += hex(static_cast<unsigned char>(b)) + " ";
            const std::size_t k = letter_at(s, static_cast<unsigned char>(b));
            Bytes want = k < 18 ? Bytes(utf8_model().letters[k])
                                : model::utf8_of(theirs ? theirs : static_cast<char32_t>(b));
            if (k < 18 && theirs != model::code_point(utf8_model().letters[k])) ++put_in;
            EXPECT_SAME_BYTES(convert_bytes({std::string(e.option), "-utf8"},
                                            Bytes(1, static_cast<char>(b)), default_block),
                              want)
                << e.option << " byte " << hex(static_cast<unsigned char>(b));
        }
        EXPECT_EQ(put_in, e.letters_put_in) << e.option;
        EXPECT_EQ(refused, e.refused) << e.option;
    }
}

// The upper half at once, as iconv converts it (without the bytes it refuses).
TEST(Pages, TheFourPagesIconvKnowsAsIconvConvertsThem) {
    if (!tool_present("/usr/bin/iconv")) GTEST_SKIP() << "no iconv";
    TempDir dir;
    for (const char* option : {"-isolatin", "-latin2", "-win", "-mac"}) {
        const model::Standard& s = *model::find_standard(option);
        Bytes half;
        for (int b = 0x80; b < 0x100; ++b)
            if (!(s.charset == "CP1250" &&
                  Bytes("\x81\x83\x88\x90\x98").find(static_cast<char>(b)) != Bytes::npos))
                half += static_cast<char>(b);
        write_file(dir / "half.txt", half);
        Finished f = run(Spawn("/usr/bin/iconv", {"iconv", "-f", std::string(s.charset), "-t",
                                                  "UTF-8", dir / "half.txt"}));
        ASSERT_EQ(f.status, 0) << option << f.err;
        EXPECT_SAME_BYTES(convert_bytes({option, "-utf8"}, half, default_block), f.out) << option;
    }
}

// Page -> UTF-8 -> page for all 256 bytes, and UTF-8 -> page -> UTF-8 for
// every character of the page, at a few block sizes; nothing is lost.
TEST(Pages, RoundTripsEveryByteAndEveryCharacter) {
    if (!tool_present("/usr/bin/iconv")) GTEST_SKIP() << "no iconv";
    Bytes bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    for (const model::Standard& s : model::standards) {
        if (s.charset.empty()) continue; // -bez and -utf8
        const std::string option(s.option);
        Bytes characters; // the page's characters, as the model has them
        for (char32_t c = 0; c < 0x80; ++c) characters += model::utf8_of(c);
        for (char32_t c : model::page_of(s)) characters += model::utf8_of(c);
        for (std::size_t block : {std::size_t{1}, std::size_t{5}, default_block}) {
            bool lost = true;
            const Bytes text = convert_bytes({option, "-utf8"}, bytes, block);
            EXPECT_SAME_BYTES(convert_bytes({"-utf8", option}, text, block, &lost), bytes)
                << option << " block " << block;
            EXPECT_FALSE(lost) << option;
            lost = true;
            const Bytes page = convert_bytes({"-utf8", option}, characters, block, &lost);
            EXPECT_FALSE(lost) << option;
            EXPECT_SAME_BYTES(convert_bytes({option, "-utf8"}, page, block), characters)
                << option << " block " << block;
        }
    }
}

} // namespace
} // namespace zebulo::test
