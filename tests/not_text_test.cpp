// -auto on a source that is not text: on every route it is neither reported
// as a standard nor converted, nothing is written for a file source, and a
// named standard still converts it. Texts with the controls old texts hold
// are converted as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string not_text = "To nie jest plik tekstowy.\n";

// A few hundred bytes of a program: a header with NULs, a string with bytes
// that read as Polish letters in ISO 8859-2, and some code.
Bytes program() {
    Bytes b("\x7F"
            "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0",
            24);
    b += "Zaj\xEA\xB3\xB1 si\xEA tym, co mia\xB3"
         "a.\n";
    for (int i = 0; i < 300; ++i) b += static_cast<char>((i * 37 + 11) % 256);
    return b;
}

struct timespec mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// The file is there with these bytes and the modification time it was given.
void unchanged(const std::string& path, const Bytes& data) {
    EXPECT_SAME_BYTES(read_file(path), data);
    const struct timespec t = mtime(path);
    EXPECT_EQ(t.tv_sec, 1000000000);
    EXPECT_EQ(t.tv_nsec, 0);
}

void write_old_file(const std::string& path, const Bytes& data) {
    write_file(path, data);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

TEST(NotText, IsNeitherReportedNorConvertedOnAnyRoute) {
    const Bytes bin = program();
    const Bytes le16 = [] {
        Bytes b("\xFF\xFE");
        for (char c : std::string("Ala ma kota.\r\n")) b += Bytes{c, '\0'};
        return b;
    }();
    // With -MIME the text is judged decoded: "=00" is a NUL.
    const Bytes quoted_nul = "Za=BF=F3=B3=E6 g=EA=B6l=B1=00 ja=BC=F1\n";
    const struct {
        const char* name;
        Bytes source;
        std::string command; // in.bin is the source
    } cases[] = {
        {"report", bin, "$Z in.bin -auto"},
        {"report, UTF-16", le16, "$Z in.bin -auto"},
        {"report, -MIME", quoted_nul, "$Z in.bin -auto -MIME"},
        {"in place", bin, "$Z in.bin -auto -utf8"},
        {"in place, -MIME and a line end", quoted_nul, "$Z in.bin -auto -MIME -utf8 -CRLF"},
        {"into another file", bin, "$Z in.bin out.txt -auto -latin2"},
        {"into another file, UTF-16", le16, "$Z in.bin out.txt -auto -utf8"},
        {"report on a pipe", bin, "cat in.bin | $Z /dev/stdin -auto"},
        {"pipe to pipe", bin, "cat in.bin | $Z /dev/stdin /dev/stdout -auto -utf8 | cat"},
        {"pipe to pipe, -MIME", quoted_nul,
         "cat in.bin | $Z /dev/stdin /dev/stdout -auto -MIME -utf8 | cat"},
        {"file to standard output", bin, "$Z in.bin /dev/stdout -auto -utf8 | cat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_old_file(dir / "in.bin", c.source);
        const Finished r = shell("set -o pipefail; " + c.command, dir.path());
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.out, not_text); // and nothing of the source
        EXPECT_EQ(r.err, "");
        unchanged(dir / "in.bin", c.source);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.bin"}); // no destination, no work file
    }
}

TEST(NotText, ANamedStandardStillConvertsIt) {
    const Bytes bin = program();
    TempDir dir;
    write_file(dir / "in.bin", bin);
    Finished r = shell("$Z in.bin out.bin -isolatin -utf8", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_SAME_BYTES(read_file(dir / "out.bin"), model::convert({"-isolatin", "-utf8"}, bin));
    r = shell("$Z in.bin -isolatin -latin2", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "in.bin"), model::convert({"-isolatin", "-latin2"}, bin));
}

// On a pipe the check covers what the look holds: the ASCII before the first
// byte above 127 has gone out as it came, up to the piece that showed the
// NUL; the rest is not converted.
TEST(NotText, OnAPipeWhatWentOutIsABeginningOfTheSource) {
    TempDir dir;
    const Bytes source = Bytes(3 << 20, 'a') + "\n" + program() + "Za\xBF\xF3\xB3\xE6\n";
    write_file(dir / "in.bin", source);
    const Finished r = shell("cat in.bin | $Z /dev/stdin out.txt -auto -utf8", dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, not_text);
    const Bytes out = read_file(dir / "out.txt");
    EXPECT_TRUE(is_beginning(out, source));
    EXPECT_LT(out.size(), (3u << 20) + 1 + 7);
}

// Overstrike, printer codes, page breaks, kludge lines and Ctrl-Z (inside and
// at the end) are text: -auto converts it, in a file and on a pipe.
TEST(NotText, TextWithTheControlsOldTextsHoldIsConverted) {
    const Bytes iso = "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1 ";
    Bytes text = "\x01MSGID: 2:480/1 5f3c\r\x01PID: x\r";
    for (int i = 0; i < 20; ++i)
        text += iso +
                "N\bNA\bAM\bME\bE \x1B[1m_\bb\x1B[0m\t\x1B"
                "E\r\n" +
                (i % 5 ? "" : "\f");
    text += "\x1A" + iso + "\x0B\x1C\n\x1A";
    const Bytes want = model::convert({"-isolatin", "-utf8"}, text);
    TempDir dir;
    write_file(dir / "in.txt", text);
    for (const char* line :
         {"$Z in.txt out.txt -auto -utf8 && cat out.txt", "$Z in.txt /dev/stdout -auto -utf8",
          "cat in.txt | $Z /dev/stdin /dev/stdout -auto -utf8"}) {
        const Finished r = shell(line, dir.path());
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_SAME_BYTES(r.out, want) << line;
    }
    const Finished r = shell("$Z in.txt -auto", dir.path());
    EXPECT_EQ(r.out, "-isolatin\n");
}

} // namespace
} // namespace zebulo::test
