// "=XX" decoding and line ends, each case run through the real streams at
// every block size, since the carried state is where streaming code breaks.
#include <gtest/gtest.h>

#include "streams.hpp"
#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/model.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::quote;

struct Case {
    model::Options options;
    Bytes in, want;
};

// Runs the case whole and at every block size up to past its length; the
// model must give the same.
void check(const Case& c) {
    EXPECT_SAME_BYTES(model::convert(c.options, c.in), c.want) << "model on " << quote(c.in);
    for (std::size_t block = 1; block <= c.in.size() + 2; ++block)
        EXPECT_SAME_BYTES(test::convert_bytes(c.options, c.in, block), c.want)
            << quote(c.in) << " in blocks of " << block;
    EXPECT_SAME_BYTES(test::convert_bytes(c.options, c.in, default_block), c.want) << quote(c.in);
}

const model::Options mime = {"-MIME"};

TEST(QuotedBytes, Decoding) {
    const Case cases[] = {
        {mime, "=41", "A"},
        {mime, "=4a=4A", "JJ"},
        {mime, "=3D41", "=41"}, // a decoded "=" is not decoded again
        {mime, "==41", "=A"},   // the second "=" is read again
        {mime, "===41", "==A"},
        {mime, "=G1", "=G1"},
        {mime, "=4G", "=4G"},
        {mime,
         "=\xB1"
         "1",
         "=\xB1"
         "1"}, // high bytes are never digits
        {mime, "=\nx", "x"},
        {mime, "=\n=\nx", "x"},
        {mime, "=\r\nx", "x"},
        {mime, "=\r\n=\n=\r\nx", "x"},
        {mime, "=\rx", "=\rx"}, // CR alone after "=" is no soft line break
        {mime, "=\r=41", "=\rA"},
        {mime, "a=", "a="},
        {mime, "a=4", "a=4"},
        {mime, "a=\r", "a=\r"},
        {mime, "a==", "a=="},
        {mime, "a=\n", "a"},
        {mime, "a=\r\n", "a"},
        {mime, "=", "="},
        {mime, "", ""},
        {mime, "=0D=0A", "\r\n"},
        {mime, "=FF=00", Bytes("\xFF\x00", 2)},
        {mime, "x=3D=\n=3D", "x=="},
        {{}, "=41=\n", "=41=\n"}, // decoding off: bytes pass
    };
    for (const Case& c : cases) check(c);
}

TEST(QuotedBytes, ManySoftLineBreaksInARow) {
    Bytes in;
    for (int i = 0; i < 10000; ++i) in += i % 2 ? "=\n" : "=\r\n";
    in += "x";
    for (std::size_t block : {1u, 2u, 3u, 7u, 4096u})
        EXPECT_SAME_BYTES(test::convert_bytes(mime, in, block), "x") << "blocks of " << block;
}

TEST(QuotedBytes, Hex) {
    EXPECT_EQ(model::hex('0', '0'), 0);
    EXPECT_EQ(model::hex('f', 'F'), 255);
    EXPECT_EQ(model::hex('9', 'a'), 0x9A);
    for (int bad : {0x67, 0x47, 0x2F, 0x3A, 0x40, 0x60, 0x20, 0x0A, 0xB1, 0xFF, 0x00}) {
        EXPECT_EQ(model::hex(static_cast<std::uint8_t>(bad), '0'), -1) << bad;
        EXPECT_EQ(model::hex('0', static_cast<std::uint8_t>(bad)), -1) << bad;
    }
}

TEST(LineEnds, Rewriting) {
    const model::Options lf = {"-LF"}, cr = {"-CR"}, crlf = {"-CRLF"}, keep = {};
    const Case cases[] = {
        {lf, "a\r\nb", "a\nb"},
        {cr, "a\r\nb", "a\rb"},
        {crlf, "a\r\nb", "a\r\nb"},
        {crlf, "a\nb\n", "a\r\nb\r\n"},
        {lf, "a\rb", "a\nb"},
        {crlf, "\n\r", "\r\n\r\n"}, // LF CR is two line ends
        {lf, "\r\r\n", "\n\n"},     // CR CR LF is two
        {lf, "\r\n\r\n", "\n\n"},   // an empty line
        {crlf, "a\r", "a\r\n"},     // a final CR still counts
        {lf, "a", "a"},             // none added
        {cr, "\n\n\r\r\n\n", "\r\r\r\r\r"},
        {crlf, "x\r\ny\rz\n\n", "x\r\ny\r\nz\r\n\r\n"},
        {keep, "\r\n\n\r\r", "\r\n\n\r\r"},
    };
    for (const Case& c : cases) check(c);
}

TEST(LineEnds, SeeDecodedBytes) {
    const Case cases[] = {
        {{"-MIME", "-LF"}, "=0D\n", "\n"}, // decoded CR, then a real LF: one
        {{"-MIME", "-LF"}, "=0D=0A", "\n"},
        {{"-MIME", "-CRLF"}, "a\r=\n\nb", "a\r\nb"}, // the soft break never reaches them
        {{"-MIME", "-CR"}, "a=\r\nb\r\n", "ab\r"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Transformations, CombineInOnePass) {
    const Case cases[] = {
        {{"-isolatin", "-MIME", "-latin2", "-CRLF"}, "=B1\n\xB1=\r\nz\r", "\xA5\r\n\xA5z\r\n"},
        {{"-MIME", "-win", "-bez", "-LF"}, "=9C=9F\r\n=AF=8F", "sz\nZZ"},
        {{"-isolatin", "-latin2", "-LF"}, "=B1\r\n", "=B1\n"},
    };
    for (const Case& c : cases) check(c);
}

} // namespace
} // namespace zebulo
