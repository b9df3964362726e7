// Runs of the built program in a temporary folder: its output, exit status and
// the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::read_file;
using test::run_zebulo;
using test::TempDir;
using test::work_files;
using test::write_file;

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);
// Held as a std::string because the table of refused command lines shares it as the expected
// output of most of its rows.
const std::string bad(model::message(model::Outcome::bad_arguments));

// Gives 768 bytes, each value three times in rising order. CR is therefore followed by 0x0E and
// never by LF, so a CRLF pair has to come from other texts.
Bytes all_bytes() {
    Bytes b;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b;
}

TEST(EndToEnd, UsageAndHelp) {
    auto r = run_zebulo({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, model::message(model::Outcome::usage));
    for (const char* h : {"-h", "-H", "--help"}) {
        r = run_zebulo({h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.out, model::message(model::Outcome::help)) << h;
        EXPECT_TRUE(r.err.empty()) << h;
    }
    // --version is accepted only as the sole argument; next to file names it is refused, as the
    // table of command-line errors shows.
    r = run_zebulo({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, model::message(model::Outcome::version));
    EXPECT_TRUE(r.err.empty());
}

// The third argument names where standard output goes. /dev/full opens normally but fails every
// write with "no space left", so the program has to notice the failed write itself and turn a
// plain answer into status 1.
TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
    auto r = run_zebulo({"-h"}, ".", "/dev/full");
    EXPECT_EQ(r.status, 1);
    r = run_zebulo({"--version"}, ".", "/dev/full");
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
        {{"a.txt"}, std::string(model::message(model::Outcome::too_few))},
        {{"a.txt", "b.txt", "-win", "-latin2", "-LF", "-CR", "-bad"},
         std::string(model::message(model::Outcome::too_many))},
        {{"a.txt", "-h"}, bad},
        {{"a.txt", "--help"}, bad},
        {{"--version", "a.txt", "b.txt"}, bad},
        {{"a.txt", "-mzv", "b.txt"}, bad},
        {{"a.txt", "-mzv", "-win", "-latin2"}, bad},
        {{"a.txt", "b.txt", "c.txt"}, bad},
        {{"a.txt", "b.txt", "-"}, bad},
        {{"-mzv", "-latin2"}, bad},
    };
    // All rows share one folder, so a file left behind by one row also fails the rows after it.
    for (const Case& c : cases) {
        auto r = run_zebulo(c.args, dir.path());
        // Indexing args[0] needs every row to hold at least one argument; the run without
        // arguments is tested with the usage text instead.
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
        // Status 2 marks a refused command line, while failures with files or output end with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.empty());
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
        EXPECT_SAME_BYTES(read_file(dir / "a.txt"), "abc\xB1");
    }
}

// Runs every ordered pair of standards, a standard with itself included. All runs write the same
// b.txt, so each must also replace whatever length of text the previous pair left there.
TEST(EndToEnd, ConvertsIntoADestination) {
    TempDir dir;
    const Bytes text = all_bytes();
    write_file(dir / "a.txt", text);
    for (const model::Standard& from : model::standards) {
        for (const model::Standard& to : model::standards) {
            const std::string f(from.option), t(to.option);
            auto r = run_zebulo({"a.txt", f, "b.txt", t}, dir.path());
            ASSERT_EQ(r.status, 0) << f << " " << t;
            EXPECT_EQ(r.out, "");
            EXPECT_SAME_BYTES(read_file(dir / "b.txt"), model::convert({f, t}, text))
                << f << " " << t;
        }
    }
    EXPECT_SAME_BYTES(read_file(dir / "a.txt"), text) << "the source is never touched";
}

TEST(EndToEnd, CopiesWithoutStandardsAndEmptiesALongerDestination) {
    TempDir dir;
    // The length 3 is given because the text starts with a zero byte, where a plain literal would
    // end at once.
    const Bytes text = Bytes("\x00\x1A\xFF", 3) + "no final line end";
    write_file(dir / "a.txt", text);
    // The source has 20 bytes, so a destination that was overwritten but not cut would keep 99980
    // of these.
    write_file(dir / "b.txt", Bytes(100000, 'x'));
    auto r = run_zebulo({"a.txt", "b.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "b.txt"), text);

    write_file(dir / "empty.txt", "");
    r = run_zebulo({"empty.txt", "-win", "new.txt", "-mzv", "-CRLF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "new.txt"), "") << "created, and empty";
}

TEST(EndToEnd, UnreadableSourceCreatesNothing) {
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    // The three sources fail in different ways: a missing name and an empty name cannot be opened,
    // while a folder can be opened for reading on Linux and fails only when read. A successful
    // open is therefore not reason enough to create b.txt.
    for (const char* source : {"missing.txt", "folder", ""}) {
        auto r = run_zebulo({source, "b.txt", "-win", "-latin2"}, dir.path());
        EXPECT_EQ(r.out, read_error) << "'" << source << "'";
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(test::exists(dir / "b.txt")) << "'" << source << "'";
    }
    // The same folder without a destination takes the in-place form, which must not leave a work
    // file either.
    auto r = run_zebulo({"folder", "-win", "-latin2"}, dir.path());
    EXPECT_EQ(r.out, read_error);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(work_files(dir).empty());
}

TEST(EndToEnd, UnwritableDestinationLeavesTheSource) {
    TempDir dir;
    write_file(dir / "a.txt", "\xB1\xB1");
    ::mkdir((dir / "folder").c_str(), 0755);
    // A folder and a path through a missing folder fail when opened for writing; /dev/full opens
    // and fails at the write. All three must give the same message and status.
    for (const char* dest : {"folder", "/dev/full", "no/such/dir/b.txt"}) {
        auto r = run_zebulo({"a.txt", dest, "-isolatin", "-latin2"}, dir.path());
        EXPECT_EQ(r.out, write_error) << dest;
        EXPECT_EQ(r.status, 1) << dest;
        EXPECT_TRUE(r.err.empty());
        EXPECT_SAME_BYTES(read_file(dir / "a.txt"), "\xB1\xB1");
    }
}

TEST(EndToEnd, ConvertsInPlace) {
    const Bytes text = all_bytes();
    const Bytes want = model::convert({"-win", "-latin2"}, text);
    // Every form ends at the one file a.txt: by leaving out the destination, repeating the name,
    // spelling the path differently, or going through a hard or symbolic link.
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
    // Each form gets a fresh folder, since a second run on the same file would convert text that
    // is already converted.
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
        EXPECT_SAME_BYTES(read_file(dir / "a.txt"), want) << what;
        // The hard link shows the new text only if the bytes were written into the existing file;
        // renaming a new file over a.txt would leave hard.txt with the old text.
        EXPECT_SAME_BYTES(read_file(dir / "hard.txt"), want) << what;
        EXPECT_TRUE(work_files(dir).empty()) << what;
        ::stat((dir / "a.txt").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << what << ": the source keeps its inode";
        // The mode 0604 set above differs from the usual 0644 of a new file, so a file created
        // afresh would show here.
        EXPECT_EQ(after.st_mode, before.st_mode) << what;
        // The two links are a.txt and hard.txt; a symbolic link does not count.
        EXPECT_EQ(after.st_nlink, 2u) << what;
    }
}

TEST(EndToEnd, InPlaceWithTheSourceInAnotherFolder) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    const Bytes text = "\x86\x8D\r\n";
    write_file(dir / "sub/a.txt", text);
    auto r = run_zebulo({"sub/a.txt", "-mzv", "-win", "-LF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "sub/a.txt"), model::convert({"-mzv", "-win", "-LF"}, text));
    EXPECT_TRUE(work_files(dir).empty());
    // The listing is of the top folder alone, so it shows that nothing was left where the program
    // ran.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"sub"});
}

TEST(EndToEnd, InPlaceOfAnEmptyFileAndLineEndsOnly) {
    TempDir dir;
    write_file(dir / "a.txt", "");
    auto r = run_zebulo({"a.txt", "-win", "-latin2"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "a.txt"), "");
    // Holds one CRLF, one lone CR and one lone LF. With no standards named, the line-end option
    // alone must be enough for an in-place run.
    write_file(dir / "b.txt", "x\r\ny\rz\n");
    r = run_zebulo({"b.txt", "-LF"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "b.txt"), model::convert({"-LF"}, "x\r\ny\rz\n"));
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Run where no work file can be made (/proc), so the answer shows the route.
TEST(EndToEnd, NamesDifferingInCase) {
    TempDir dir;
    write_file(dir / "a.txt", "\xB9");
    // Both names are full paths because the program runs in /proc, not in the folder that holds
    // the files.
    auto r = run_zebulo({dir / "a.txt", dir / "A.TXT", "-win", "-latin2"}, "/proc");
#ifdef ZEBULO_FOLD_NAME_CASE
    EXPECT_EQ(r.out, model::no_work_file) << "one file: the work-file route";
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(test::exists(dir / "A.TXT"));
#else
    EXPECT_EQ(r.status, 0) << "two files: the direct route";
    EXPECT_SAME_BYTES(read_file(dir / "A.TXT"), model::convert({"-win", "-latin2"}, "\xB9"));
#endif
    // Holds on either route: the work-file route stops before the source is written, and the
    // direct one only reads it.
    EXPECT_SAME_BYTES(read_file(dir / "a.txt"), "\xB9");
}

TEST(EndToEnd, QuotedBytesAndLineEndsInPlace) {
    TempDir dir;
    // The same letter code stands once quoted as =B1 and once as a raw byte, with an = at a line
    // end between them.
    const Bytes text = "=B1=\n\xB1 z\n";
    write_file(dir / "list.txt", text);
    // One list feeds both the program and the model, so the two cannot be given different options.
    const model::Options options = {"-isolatin", "-MIME", "-latin2", "-CRLF"};
    std::vector<std::string> args = {"list.txt"};
    args.insert(args.end(), options.begin(), options.end());
    auto r = run_zebulo(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(read_file(dir / "list.txt"), model::convert(options, text));
}

// A character device is not emptied by being opened for writing: named once or
// twice, it needs no work file. /proc, where none can be made, shows which
// route was taken.
TEST(EndToEnd, DeviceNeedsNoWorkFile) {
    for (auto args : {std::vector<std::string>{"/dev/null", "/dev/./null", "-win", "-latin2"},
                      std::vector<std::string>{"/dev/null", "-win", "-latin2"}}) {
        auto r = test::run_zebulo(args, "/proc");
        // The work-file route would print the no_work_file text here and end with 1. The argument
        // count, 4 or 3, tells which form failed.
        EXPECT_EQ(r.out, "") << args.size();
        EXPECT_EQ(r.status, 0) << args.size();
    }
}

} // namespace
} // namespace zebulo
