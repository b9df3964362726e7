// Agreement with the general tools on real text: a quoted-printable encoder,
// and the usual line-end converters. Skipped where a tool is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::read_file;
using test::run_zebulo;
using test::TempDir;
using test::write_file;

// Asks the shell to look the tool up, so a name on the PATH counts; the exit status is 0 only when
// it is found. The name goes into the command unquoted, so pass plain tool names.
bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Lines of ISO 8859-2 text with letters, "=" signs, tabs, trailing blanks and
// long lines, ending with LF.
Bytes polish_text(unsigned seed, std::size_t lines) {
    // Words chosen to trip a decoder: "=41" would turn into "A" if its "=" were left bare, and "x
    // " or a tab at the end of a line must survive the encoding.
    static const std::vector<Bytes> words = {"zaba",
                                             "\xBF\xF3\xB3\xE6",
                                             "g\xEA\xB6l\xB1",
                                             "ja\xBC\xF1",
                                             "a=b",
                                             "==",
                                             "=41",
                                             "\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC",
                                             "\t",
                                             "x ",
                                             "ma\xB3y",
                                             "100%"};
    // A fixed seed repeats the generator's sequence, so a failing text can be made again.
    std::mt19937 rng(seed);
    return test::random_lines(rng, lines, words);
}

TEST(PeerTools, QuotedPrintableRoundTrip) {
    if (!have("qprint")) GTEST_SKIP() << "qprint is not installed";
    TempDir dir;
    const Bytes text = polish_text(1, 2000);
    write_file(dir / "plain.txt", text);
    // The / binds tighter than +, so each path is whole before it joins the command.
    ASSERT_EQ(test::shell("qprint -e " + dir / "plain.txt" + " " + dir / "encoded.txt").status, 0);
    Bytes encoded = read_file(dir / "encoded.txt");
    // Without a soft break and an encoded "=" in the input, the round trip below could pass with
    // little decoded.
    ASSERT_NE(encoded.find("=\r\n"), Bytes::npos) << "the encoder should break long lines";
    ASSERT_NE(encoded.find("=3D"), Bytes::npos);

    // The encoder ends its lines with CRLF, so -LF is needed to get back the LF of the plain text.
    auto r = run_zebulo({"encoded.txt", "decoded.txt", "-MIME", "-LF"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "decoded.txt"), text);

    // Decoding and the letters in one pass, in place.
    r = run_zebulo({"encoded.txt", "-isolatin", "-MIME", "-latin2", "-LF"}, dir.path());
    ASSERT_EQ(r.status, 0);
    // From here plain.txt holds converted letters and no longer equals text; it serves as the
    // expected result for the single pass above.
    r = run_zebulo({"plain.txt", "-isolatin", "-latin2"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "encoded.txt"), read_file(dir / "plain.txt"));
}

TEST(PeerTools, LineEndsAgreeWithTheUsualConverters) {
    if (!have("dos2unix") || !have("unix2dos")) GTEST_SKIP() << "dos2unix is not installed";
    TempDir dir;
    const std::string example = std::string(ZEBULO_SOURCE_DIR) + "/examples/list-win.txt";
    Bytes unix_text = polish_text(2, 3000);
    write_file(dir / "unix.txt", unix_text);

    // With -n the converter writes a second file instead of rewriting unix.txt, which the next run
    // still needs with its LF ends.
    ASSERT_EQ(test::shell("unix2dos -q -n " + dir / "unix.txt" + " " + dir / "dos-peer.txt").status,
              0);
    auto r = run_zebulo({"unix.txt", "dos.txt", "-CRLF"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "dos.txt"), read_file(dir / "dos-peer.txt"));

    ASSERT_EQ(test::shell("dos2unix -q -n " + dir / "dos.txt" + " " + dir / "back-peer.txt").status,
              0);
    r = run_zebulo({"dos.txt", "back.txt", "-LF"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "back.txt"), read_file(dir / "back-peer.txt"));
    // Holds because the generated words contain no CR: LF to CRLF and back loses nothing.
    EXPECT_SAME_BYTES(read_file(dir / "back.txt"), unix_text);

    // The example lies in the source tree, so both tools write their results into the temporary
    // folder.
    ASSERT_EQ(test::shell("dos2unix -q -n " + example + " " + dir / "example-peer.txt").status, 0);
    r = run_zebulo({example, dir / "example.txt", "-LF"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "example.txt"), read_file(dir / "example-peer.txt"));
}

} // namespace
} // namespace zebulo
