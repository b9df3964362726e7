// In-place runs whose converted text is the source's own, byte for byte: the
// source is left untouched (its bytes, its inode and its times; no write,
// truncation or flush reaches it, as strace shows), the work file goes; and
// texts that differ only at their very end are still converted.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "streams.hpp"
#include "support/bytes.hpp"
#include "support/faulty_run.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

// ---- The comparison with the file ---------------------------------------------

// Shows `text` to a comparison with the file in pieces of `step` bytes.
bool seen_same(int fd, const Bytes& text, std::size_t step, off_t size) {
    SameAsFile same(fd);
    EXPECT_TRUE(same.ready());
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::size_t n = std::min(step, text.size() - at);
        same.see(reinterpret_cast<const std::uint8_t*>(text.data() + at), n);
    }
    return same.same(size);
}

TEST(SameAsFile, TellsTheFileFromEveryOtherText) {
    std::mt19937 rng(27);
    const Bytes file = random_bytes(rng, 3 * SameAsFile::piece + 123);
    const off_t size = static_cast<off_t>(file.size());
    const int fd = memory_file(file);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    for (std::size_t step : {std::size_t(1) << 20, SameAsFile::piece, SameAsFile::piece + 1,
                             std::size_t(4095), std::size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(step));
        EXPECT_TRUE(seen_same(fd, file, step, size));
        EXPECT_FALSE(seen_same(fd, file, step, size + 1)) << "the file is longer";
        EXPECT_FALSE(seen_same(fd, file.substr(0, file.size() - 1), step, size)) << "shorter";
        EXPECT_FALSE(seen_same(fd, file + "x", step, size + 1)) << "longer than the file";
        for (std::size_t at :
             {std::size_t(0), SameAsFile::piece - 1, SameAsFile::piece, file.size() - 1}) {
            Bytes other = file;
            other[at] = static_cast<char>(other[at] ^ 0x20);
            EXPECT_FALSE(seen_same(fd, other, step, size)) << "a byte differs at " << at;
        }
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << "the file's position moved";
    ::close(fd);
}

// ---- Runs of the program ------------------------------------------------------

// The system calls of a traced run that write, truncate or flush, or open a
// file for writing, in strace's words (with -y: every descriptor followed by
// its path); not those on a pipe, which the sanitizers' runtime writes to
// find out whether memory can be read.
std::vector<std::string> traced_changes(const std::string& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::size_t name_at = line.find_first_not_of("0123456789 ");
        if (name_at == std::string::npos || line.compare(name_at, 5, "<... ") == 0) continue;
        const std::size_t paren = line.find('(', name_at);
        const std::size_t path = line.find_first_not_of("0123456789", paren + 1);
        if (paren != std::string::npos && path != std::string::npos &&
            line.compare(path, 6, "<pipe:") == 0)
            continue;
        const bool open = line.compare(name_at, 4, "open") == 0;
        if (open && line.find("O_WRONLY") == std::string::npos &&
            line.find("O_RDWR") == std::string::npos && line.find("O_TRUNC") == std::string::npos)
            continue;
        lines.push_back(line.substr(name_at));
    }
    return lines;
}

const char* const traced_calls =
    "trace=openat,?open,?creat,write,pwrite64,writev,pwritev,ftruncate,truncate,fallocate,"
    "copy_file_range,fsync,fdatasync,syncfs,sync_file_range,?rename,?renameat,renameat2";

struct Untouched {
    const char* what;
    model::Options options; // in the command line, after the file's name
    model::Options reading; // what the model converts by: `options`, or what -auto finds
    Bytes (*text)();
};

void PrintTo(const Untouched& c, std::ostream* os) {
    *os << c.what;
}

// Real text: the bash page, in Windows-1250 (LF), then the forms below.
Bytes windows() {
    return large_text(3 << 20);
}
Bytes ascii() {
    Bytes t = windows();
    for (char& c : t)
        if (static_cast<unsigned char>(c) >= 128) c = 'x';
    return t;
}
Bytes utf8() {
    return model::convert({"-win", "-utf8"}, windows());
}
Bytes crlf() {
    return model::rewrite_line_ends(windows(), "\r\n");
}
Bytes no_equals() {
    Bytes t = windows();
    std::erase(t, '=');
    return t;
}
Bytes one_line() {
    return "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1.\n";
}
Bytes empty() {
    return "";
}

class UnchangedText : public ::testing::TestWithParam<Untouched> {};

// The source keeps its bytes, its inode and its modification and change
// times; nothing opens it for writing and no write, truncation or flush
// reaches any file; no work file is left; the status is that of a conversion.
TEST_P(UnchangedText, LeavesTheSourceUntouched) {
    const Untouched& c = GetParam();
    const Bytes text = c.text();
    ASSERT_SAME_BYTES(model::convert(c.reading, text), text) << "the model changes the text";
    TempDir d;
    write_file(d / "a.txt", text);
    // An old modification time, and a change time the clock has moved past:
    // a rewrite shows in both, even on a coarse clock.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d / "a.txt").c_str(), old_times, 0), 0);
    struct stat before, after;
    ASSERT_EQ(::stat((d / "a.txt").c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    std::vector<std::string> args = {"a.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const bool traced = tool_present(strace_path);
    TempDir logs;
    Finished f;
    if (traced) {
        Spawn s{strace_path,
                {"strace", "-f", "-qq", "-y", "-E", traced_env, "-o", logs / "trace", "-e",
                 traced_calls, zebulo_binary()},
                d.path()};
        s.argv.insert(s.argv.end(), args.begin(), args.end());
        f = run(s);
    } else {
        RunResult r = run_zebulo(args, d.path());
        f.status = r.status, f.out = r.out, f.err = r.err;
    }
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), text);
    ASSERT_EQ(::stat((d / "a.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
    if (!traced) GTEST_SKIP() << "strace is not installed: the calls were not looked at";
    // The work file is written, but neither flushed nor anything else: the
    // only calls of these are the writes into it.
    const std::string work = std::filesystem::canonical(d.path()).string() + "/conv";
    for (const std::string& line : traced_changes(logs / "trace")) {
        // The thread sanitizer's runtime makes and writes a file of its own
        // (tsan.rodata.PID in the temporary folder): not the program's.
        if (line.find("/tsan.rodata.") != std::string::npos) continue;
        const bool into_work = (line.starts_with("write(") || line.starts_with("openat(")) &&
                               line.find(work) != std::string::npos &&
                               line.find("a.txt") == std::string::npos;
        EXPECT_TRUE(into_work) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnchangedText,
    ::testing::Values(
        Untouched{"SameStandardTwice", {"-win", "-win"}, {"-win", "-win"}, windows},
        Untouched{"AsciiIntoUtf8", {"-latin2", "-utf8"}, {"-latin2", "-utf8"}, ascii},
        Untouched{"Utf8GuessedIntoUtf8", {"-auto", "-utf8"}, {"-utf8", "-utf8"}, utf8},
        Untouched{"NoLetterGuessed", {"-auto", "-latin2"}, {}, ascii},
        Untouched{"CrLfKept", {"-CRLF"}, {"-CRLF"}, crlf},
        Untouched{
            "MimeWithoutEquals", {"-MIME", "-win", "-win"}, {"-MIME", "-win", "-win"}, no_equals},
        Untouched{"OneLine", {"-win", "-win"}, {"-win", "-win"}, one_line},
        Untouched{"Empty", {"-win", "-latin2"}, {"-win", "-latin2"}, empty}),
    [](const ::testing::TestParamInfo<Untouched>& i) { return std::string(i.param.what); });

// Texts that the conversion changes only at their very end: in their last
// byte, or by leaving out or adding bytes after all of the source's others
// (the converted text a beginning of the source, or the source one of it):
// converted as any other. Also where the kernel will not copy between the
// files (strace refuses copy_file_range): the source's bytes held back are
// then copied into the work file by reads and writes.
TEST(UnchangedText, ButForItsEndIsConverted) {
    struct Case {
        const char* what;
        model::Options options;
        Bytes text;
    };
    Bytes plain = ascii();
    std::erase(plain, '=');
    const Bytes crlf = model::rewrite_line_ends(plain, "\r\n");
    for (const Case& c : {Case{"its last byte", {"-win", "-latin2"}, plain + "\xB9"},
                          Case{"a soft break left out", {"-MIME"}, plain + "=\n"},
                          Case{"a line feed added", {"-CRLF"}, crlf + "\r"}}) {
        SCOPED_TRACE(c.what);
        const Bytes want = model::convert(c.options, c.text);
        ASSERT_TRUE(want != c.text);
        const std::size_t most = std::min(want.size(), c.text.size()) - 1;
        ASSERT_EQ(want.compare(0, most, c.text, 0, most), 0) << "not only at the end";
        for (bool refused : {false, true}) {
            if (refused && !tool_present(strace_path)) continue;
            SCOPED_TRACE(refused ? "no copy in the kernel" : "as it comes");
            TempDir d;
            write_file(d / "a.txt", c.text);
            Spawn s{strace_path,
                    {"strace", "-f", "-qq", "-E", traced_env, "-o", "/dev/null", "-e",
                     "inject=copy_file_range:error=EXDEV", zebulo_binary(), "a.txt"},
                    d.path()};
            if (!refused) s = zebulo_program({"a.txt"}, d.path());
            s.argv.insert(s.argv.end(), c.options.begin(), c.options.end());
            Finished f = run(s);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.out, "");
            EXPECT_EQ(f.err, "");
            EXPECT_SAME_BYTES(read_file(d / "a.txt"), want);
            EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
        }
    }
}

} // namespace
} // namespace zebulo::test
