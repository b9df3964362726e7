// Runs of the built program in a temporary folder: its output, exit status and
// the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "run.hpp"
#include "support.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::read_file;
using test::run_zebulo;
using test::TempDir;
using test::work_files;
using test::write_file;

const std::string read_error = "Blad odczytu.\n";
const std::string write_error = "Blad zapisu.\n";
const std::string bad = "Zle argumenty (napisz -h aby uzyskac pomoc).\n";

Bytes all_bytes() {
    Bytes b;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b;
}

// The bytes of `in` converted between two standards, letter by letter.
Bytes converted(const Bytes& in, const LetterTable& from, const LetterTable& to) {
    Bytes out = in;
    LetterMap map(from, to);
    map.apply(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return out;
}

TEST(EndToEnd, UsageAndHelp) {
    auto r = run_zebulo({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, message_text(Message::usage));
    EXPECT_TRUE(r.out.starts_with("zebulo (-h)|(plik_zrodlowy [-amigapl|"));
    for (const char* h : {"-h", "-H"}) {
        r = run_zebulo({h});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, message_text(Message::help));
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_TRUE(r.out.starts_with("\nZebulot 1.0 - program do konwersji"));
    EXPECT_TRUE(r.out.ends_with("-CRLF     - linia bedzie zakonczona oboma kodami (PC)\n\n"
                                "Dodatkowo:\n"
                                "-utf8     - Unicode UTF-8\n"
                                "-auto     - standard zrodlowy rozpoznany z tekstu;\n"
                                "            samo \"zebulo plik -auto\" wypisuje jego nazwe.\n\n"));
}

TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
    auto r = run_zebulo({"-h"}, ".", "/dev/full");
    EXPECT_EQ(r.status, 1);
    r = run_zebulo({}, ".", "/dev/full");
    EXPECT_EQ(r.status, 1);
}

TEST(EndToEnd, CommandLineErrorsTouchNothing) {
    TempDir dir;
    write_file(dir / "a.txt", "abc\xB1");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"a.txt"}, "Za malo argumentow (napisz -h aby uzyskac pomoc).\n"},
        {{"a.txt", "b.txt", "-win", "-latin2", "-LF", "-CR", "-bad"},
         "Za duzo argumentow (napisz -h aby uzyskac pomoc).\n"},
        {{"a.txt", "-h"}, bad},
        {{"a.txt", "-mzv", "b.txt"}, bad},
        {{"a.txt", "-mzv", "-win", "-latin2"}, bad},
        {{"a.txt", "b.txt", "c.txt"}, bad},
        {{"a.txt", "b.txt", "-"}, bad},
        {{"-mzv", "-latin2"}, bad},
    };
    for (const Case& c : cases) {
        auto r = run_zebulo(c.args, dir.path());
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.empty());
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(read_file(dir / "a.txt"), "abc\xB1");
    }
}

TEST(EndToEnd, ConvertsIntoADestination) {
    TempDir dir;
    const Bytes text = all_bytes();
    write_file(dir / "a.txt", text);
    for (const Standard& from : standards) {
        for (const Standard& to : standards) {
            if (from.utf8() || to.utf8()) continue; // tests/utf8_test.cpp
            auto r = run_zebulo(
                {"a.txt", std::string(from.option), "b.txt", std::string(to.option)}, dir.path());
            ASSERT_EQ(r.status, 0) << from.option << " " << to.option;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(dir / "b.txt"), converted(text, *from.table, *to.table))
                << from.option << " " << to.option;
        }
    }
    EXPECT_EQ(read_file(dir / "a.txt"), text) << "the source is never touched";
}

TEST(EndToEnd, CopiesWithoutStandardsAndEmptiesALongerDestination) {
    TempDir dir;
    const Bytes text = Bytes("\x00\x1A\xFF", 3) + "no final line end";
    write_file(dir / "a.txt", text);
    write_file(dir / "b.txt", Bytes(100000, 'x'));
    auto r = run_zebulo({"a.txt", "b.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "b.txt"), text);

    write_file(dir / "empty.txt", "");
    r = run_zebulo({"empty.txt", "-win", "new.txt", "-mzv", "-CRLF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "new.txt"), "") << "created, and empty";
}

TEST(EndToEnd, UnreadableSourceCreatesNothing) {
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    for (const char* source : {"missing.txt", "folder", ""}) {
        auto r = run_zebulo({source, "b.txt", "-win", "-latin2"}, dir.path());
        EXPECT_EQ(r.out, read_error) << "'" << source << "'";
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(test::exists(dir / "b.txt")) << "'" << source << "'";
    }
    auto r = run_zebulo({"folder", "-win", "-latin2"}, dir.path());
    EXPECT_EQ(r.out, read_error);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(work_files(dir).empty());
}

TEST(EndToEnd, UnwritableDestinationLeavesTheSource) {
    TempDir dir;
    write_file(dir / "a.txt", "\xB1\xB1");
    ::mkdir((dir / "folder").c_str(), 0755);
    for (const char* dest : {"folder", "/dev/full", "no/such/dir/b.txt"}) {
        auto r = run_zebulo({"a.txt", dest, "-isolatin", "-latin2"}, dir.path());
        EXPECT_EQ(r.out, write_error) << dest;
        EXPECT_EQ(r.status, 1) << dest;
        EXPECT_TRUE(r.err.empty());
        EXPECT_EQ(read_file(dir / "a.txt"), "\xB1\xB1");
    }
}

TEST(EndToEnd, ConvertsInPlace) {
    const Bytes text = all_bytes();
    const Bytes want = converted(text, win_zn, latin2_zn);
    const std::vector<std::vector<std::string>> forms = {
        {"a.txt", "-win", "-latin2"},
        {"-win", "a.txt", "-latin2"},
        {"a.txt", "-win", "a.txt", "-latin2"},
        {"a.txt", "./a.txt", "-win", "-latin2"},
        {"a.txt", "hard.txt", "-win", "-latin2"},
        {"soft.txt", "-win", "-latin2"},
        {"a.txt", "soft.txt", "-win", "-latin2"},
        {"sub/../a.txt", "-win", "-latin2"},
    };
    for (const auto& args : forms) {
        TempDir dir;
        write_file(dir / "a.txt", text);
        ::chmod((dir / "a.txt").c_str(), 0604);
        ::link((dir / "a.txt").c_str(), (dir / "hard.txt").c_str());
        ::symlink("a.txt", (dir / "soft.txt").c_str());
        ::mkdir((dir / "sub").c_str(), 0755);
        struct stat before, after;
        ::stat((dir / "a.txt").c_str(), &before);

        auto r = run_zebulo(args, dir.path());
        std::string what = args[0] + " " + args[1];
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(read_file(dir / "a.txt"), want) << what;
        EXPECT_EQ(read_file(dir / "hard.txt"), want) << what;
        EXPECT_TRUE(work_files(dir).empty()) << what;
        ::stat((dir / "a.txt").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << what << ": the source keeps its inode";
        EXPECT_EQ(after.st_mode, before.st_mode) << what;
        EXPECT_EQ(after.st_nlink, 2u) << what;
    }
}

TEST(EndToEnd, InPlaceWithTheSourceInAnotherFolder) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    write_file(dir / "sub/a.txt", "\x86\x8D\r\n");
    auto r = run_zebulo({"sub/a.txt", "-mzv", "-win", "-LF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "sub/a.txt"), "\xB9\xE6\n");
    EXPECT_TRUE(work_files(dir).empty());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"sub"});
}

TEST(EndToEnd, InPlaceOfAnEmptyFileAndLineEndsOnly) {
    TempDir dir;
    write_file(dir / "a.txt", "");
    auto r = run_zebulo({"a.txt", "-win", "-latin2"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "a.txt"), "");
    write_file(dir / "b.txt", "x\r\ny\rz\n");
    r = run_zebulo({"b.txt", "-LF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "b.txt"), "x\ny\nz\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Run where no work file can be made (/proc), so the answer shows the route.
TEST(EndToEnd, NamesDifferingInCase) {
    TempDir dir;
    write_file(dir / "a.txt", "\xB9");
    auto r = run_zebulo({dir / "a.txt", dir / "A.TXT", "-win", "-latin2"}, "/proc");
#ifdef ZEBULO_FOLD_NAME_CASE
    EXPECT_EQ(r.out, "Nie moge stworzyc pliku roboczego.\n") << "one file: the work-file route";
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(test::exists(dir / "A.TXT"));
#else
    EXPECT_EQ(r.status, 0) << "two files: the direct route";
    EXPECT_EQ(read_file(dir / "A.TXT"), "\xA5");
#endif
    EXPECT_EQ(read_file(dir / "a.txt"), "\xB9");
}

TEST(EndToEnd, QuotedBytesAndLineEndsInPlace) {
    TempDir dir;
    write_file(dir / "list.txt", "=B1=\n\xB1 z\n");
    auto r = run_zebulo({"list.txt", "-isolatin", "-MIME", "-latin2", "-CRLF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "list.txt"), "\xA5\xA5 z\r\n");
}

} // namespace
} // namespace zebulo

namespace zebulo {
namespace {

// A character device is not emptied by being opened for writing: named once or
// twice, it needs no work file. /proc, where none can be made, shows which
// route was taken.
TEST(EndToEnd, DeviceNeedsNoWorkFile) {
    for (auto args : {std::vector<std::string>{"/dev/null", "/dev/./null", "-win", "-latin2"},
                      std::vector<std::string>{"/dev/null", "-win", "-latin2"}}) {
        auto r = test::run_zebulo(args, "/proc");
        EXPECT_EQ(r.out, "") << args.size();
        EXPECT_EQ(r.status, 0) << args.size();
    }
}

} // namespace
} // namespace zebulo
