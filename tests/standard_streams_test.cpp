// Runs of the built program on its standard streams: the streams named as
// files, closed standard descriptors, refusals that must read and make
// nothing, and output into pipes and sockets that are read while the program
// runs. Every run is bounded in time.
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);

// Real text in Windows-1250: parts of three manual pages, and one text of
// several stream blocks.
struct Texts {
    // The three lengths differ, so a part that is missing or out of place shows in the result. The
    // cuts are made by byte count and may fall inside a line.
    Bytes one = polish_manual_page_in("ls", "-win").substr(0, 5000);
    Bytes two = polish_manual_page_in("cp", "-win").substr(0, 7000);
    Bytes three = polish_manual_page_in("mv", "-win").substr(0, 3000);
    Bytes big = large_text(1 << 20);
};

// The texts are made on the first call and shared from then on, by const reference, so no case can
// change what a later one sees.
const Texts& texts() {
    static const Texts t;
    return t;
}

// ---- Standard streams named as files ---------------------------------------

// A shell command that leaves its result in out.txt, and what out.txt must hold.
struct StreamCase {
    const char* label;
    const char* script;
    // A function and not a finished text, because the table of cases is built when the tests are
    // registered, while the texts are wanted only once a case runs.
    std::function<Bytes(const Texts&)> expected;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.label;
}

const std::vector<std::string> win_bez = {"-win", "-bez"};
// The expected text comes from the model, never from the program under test. Each call is a
// conversion of its own, so wb(t.one) + wb(t.two) stands for two separate runs.
Bytes wb(const Bytes& t) {
    return model::convert(win_bez, t);
}
// Matches what the shell's read leaves behind: in "ab\ncd" the line end is at 2, so the result
// starts at 3 and is "cd". Without a line end npos + 1 wraps to 0 and the whole text comes back.
Bytes after_first_line(const Bytes& t) {
    return t.substr(t.find('\n') + 1);
}

class StandardStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, TextArrivesWhereTheStreamStands) {
    const StreamCase& c = GetParam();
    const Texts& t = texts();
    TempDir d;
    write_file(d / "1.txt", t.one);
    write_file(d / "2.txt", t.two);
    write_file(d / "3.txt", t.three);
    write_file(d / "big.txt", t.big);
    Finished r = shell(c.script, d.path());
    EXPECT_EQ(r.status, 0) << "printed: " << r.out;
    // Fatal, because the comparison after it needs the file.
    ASSERT_TRUE(exists(d / "out.txt"));
    EXPECT_SAME_BYTES(read_file(d / "out.txt"), c.expected(t));
    EXPECT_SAME_BYTES(read_file(d / "1.txt"), t.one);
    EXPECT_SAME_BYTES(read_file(d / "big.txt"), t.big);
    for (const std::string& n : d.list()) EXPECT_FALSE(is_work_file(n)) << n;
}

// The program has to write where the shared stream already stands: starting the file afresh would
// lose HEADER or LOG, and leaving the position behind would let FOOTER or the next loop run
// overwrite the text. In the groups ending in echo the status is that of echo, so a failed run
// shows only in the content. The loops stop at the first failure through exit, pipefail keeps cat
// from hiding one, and the FIFO case saves the status in s before it waits for the writer.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardStreams,
    testing::Values(
        StreamCase{"loop, converted",
                   "for f in 1.txt 2.txt 3.txt; do \"$Z\" \"$f\" /dev/stdout -win -bez || exit; "
                   "done > out.txt",
                   [](const Texts& t) { return wb(t.one) + wb(t.two) + wb(t.three); }},
        StreamCase{"loop, copied",
                   "for f in 1.txt big.txt 3.txt; do \"$Z\" \"$f\" /dev/stdout || exit; "
                   "done > out.txt",
                   [](const Texts& t) { return t.one + t.big + t.three; }},
        StreamCase{"append, converted",
                   "echo LOG > out.txt; \"$Z\" 1.txt /dev/stdout -win -bez >> out.txt",
                   [](const Texts& t) { return "LOG\n" + wb(t.one); }},
        StreamCase{"append, copied", "echo LOG > out.txt; \"$Z\" big.txt /dev/fd/1 >> out.txt",
                   [](const Texts& t) { return "LOG\n" + t.big; }},
        StreamCase{"group, converted",
                   "{ echo HEADER; \"$Z\" big.txt /dev/stdout -win -bez; echo FOOTER; } > out.txt",
                   [](const Texts& t) { return "HEADER\n" + wb(t.big) + "FOOTER\n"; }},
        StreamCase{"group, copied",
                   "{ echo HEADER; \"$Z\" 2.txt /proc/self/fd/1; echo FOOTER; } > out.txt",
                   [](const Texts& t) { return "HEADER\n" + t.two + "FOOTER\n"; }},
        StreamCase{"group on standard error",
                   "{ echo HEADER >&2; \"$Z\" 1.txt /dev/stderr -win -bez; "
                   "\"$Z\" 3.txt /dev/fd/2; } 2> out.txt",
                   [](const Texts& t) { return "HEADER\n" + wb(t.one) + t.three; }},
        StreamCase{"copied into a pipe",
                   "set -o pipefail; \"$Z\" big.txt /dev/stdout | cat > out.txt",
                   [](const Texts& t) { return t.big; }},
        StreamCase{"input partly read, converted",
                   "{ read -r first; \"$Z\" /dev/stdin /dev/stdout -win -bez; } < 1.txt > out.txt",
                   [](const Texts& t) { return wb(after_first_line(t.one)); }},
        StreamCase{"piped input partly read",
                   "cat 2.txt | { read -r first; \"$Z\" /dev/fd/0 out.txt -win -bez; }",
                   [](const Texts& t) { return wb(after_first_line(t.two)); }},
        StreamCase{"input partly read, copied",
                   "{ head -c 100 > /dev/null; \"$Z\" /proc/self/fd/0 out.txt; } < big.txt",
                   [](const Texts& t) { return t.big.substr(100); }},
        StreamCase{"FIFO on the direct route",
                   "mkfifo p; cat 2.txt > p & \"$Z\" p out.txt -win -bez; s=$?; wait; (exit $s)",
                   [](const Texts& t) { return wb(t.two); }}),
    [](const testing::TestParamInfo<StreamCase>& i) {
        // Test names may not hold spaces or punctuation, so "loop, converted" becomes
        // loopconverted. Labels must still differ after that. The cast is needed because isalnum
        // is undefined for negative char values.
        std::string n;
        for (const char* p = i.param.label; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
        return n;
    });

// ---- Refusals: nothing read, nothing made, nothing changed ------------------

// A command run in a folder holding f.txt; the command's standard input is
// f.txt where the case says so, and after the run the rest of f.txt is read,
// so a refusal that read from it shows.
struct Refusal {
    const char* label;
    const char* command;
    std::string out;
    int status;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.label;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, NothingReadMadeOrChanged) {
    const Refusal& c = GetParam();
    const Bytes text = texts().one;
    TempDir d;
    write_file(d / "f.txt", text);
    // The command and the cat after it share one open f.txt and so one read position: if the
    // program took 100 bytes, rest.txt would begin at byte 100. A <&- inside the command closes
    // standard input for that command only, so cat still has the file. The status is kept in s and
    // given back by the subshell, or the group would end with the status of cat.
    Finished r = shell(
        std::string("{ ") + c.command + "\ns=$?; cat > rest.txt; (exit $s); } < f.txt", d.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_SAME_BYTES(read_file(d / "f.txt"), text);
    ASSERT_TRUE(exists(d / "rest.txt"));
    EXPECT_SAME_BYTES(read_file(d / "rest.txt"), text) << "the run read from f.txt";
    for (const std::string& n : d.list()) EXPECT_FALSE(is_work_file(n)) << n;
    // Shows something only where the command names out.txt: the target must not be made when the
    // input cannot be read.
    EXPECT_FALSE(exists(d / "out.txt"));
}

// The message goes to standard output: it is expected with 2 closed, and nothing is expected with
// 1 closed. The 200000 bytes are more than a pipe holds by default (65536), so there the writer is
// still busy when the program refuses. The FIFOs have no process at the other end, so an open that
// waited for one would hang. The last case is the counterpart: a device named once is accepted,
// with status 0 and no message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        Refusal{"stdin alone", "\"$Z\" /dev/stdin -win -bez", write_error, 1},
        Refusal{"fd 0 alone", "\"$Z\" /dev/fd/0 -win -bez", write_error, 1},
        Refusal{"proc fd 0 twice", "\"$Z\" /proc/self/fd/0 /proc/self/fd/0 -LF", write_error, 1},
        Refusal{"stdin and its file's name", "\"$Z\" /dev/stdin f.txt -win -bez", write_error, 1},
        Refusal{"closed stdin", "\"$Z\" /dev/stdin out.txt -win -bez <&-", read_error, 1},
        Refusal{"closed stdout", "\"$Z\" f.txt /dev/stdout -win -bez >&- <&-", "", 1},
        Refusal{"closed stderr", "\"$Z\" f.txt /dev/stderr -win -bez 2>&- <&-", write_error, 1},
        Refusal{"stdin pipe alone", "echo small | \"$Z\" /dev/stdin -win -bez", write_error, 1},
        Refusal{"stdin pipe of 200 kB", "head -c 200000 /dev/zero | \"$Z\" /dev/stdin -win -bez",
                write_error, 1},
        Refusal{"pipe under another name", "\"$Z\" /dev/fd/3 -win -bez 3< <(echo small) <&-",
                write_error, 1},
        Refusal{"FIFO", "mkfifo p && \"$Z\" p -win -bez <&-", write_error, 1},
        Refusal{"FIFO named twice", "mkfifo p && \"$Z\" p ./p -win -bez <&-", write_error, 1},
        Refusal{"socket",
                "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"s\")' && "
                "\"$Z\" s -win -bez <&-",
                write_error, 1},
        Refusal{"a device named once", "\"$Z\" /dev/null -win -bez <&-", "", 0}),
    [](const testing::TestParamInfo<Refusal>& i) {
        std::string n;
        for (const char* p = i.param.label; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
        return n;
    });

// ---- Closed standard descriptors ----------------------------------------

// With 0, 1 and 2 closed at exec, runs that need no standard stream still do
// their work, and no file the program opens is used under a standard number.
TEST(ClosedStandardDescriptors, NoFileTakesTheirNumbers) {
    const char* strace = "/usr/bin/strace";
    if (!tool_present(strace)) GTEST_SKIP() << "strace is not installed";
    const Bytes text = texts().one;
    struct Case {
        std::vector<std::string> args;
        const char* result; // the file that holds the result
        Bytes expected;
    };
    // One run for each way to the result: converted into another file, copied into another file,
    // and converted in place, where the source itself holds the result.
    const Case cases[] = {
        {{"a.txt", "out.txt", "-win", "-bez"}, "out.txt", wb(text)},
        {{"a.txt", "out.txt"}, "out.txt", text},
        {{"a.txt", "-win", "-bez"}, "a.txt", wb(text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        TempDir d;
        write_file(d / "a.txt", text);
        // -E: the leak checker of a sanitizer build cannot work under ptrace.
        std::vector<std::string> argv = {"timeout",
                                         "30",
                                         strace,
                                         "-E",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "-y",
                                         "-s",
                                         "0",
                                         "-qq",
                                         "-o",
                                         d / "log",
                                         "/bin/bash",
                                         "-c",
                                         "exec \"$0\" \"$@\" <&- >&- 2>&-",
                                         zebulo_binary()};
        // After -c, bash takes the next word as $0 and the rest as $@, so these become the
        // program's own arguments. The redirections close 0, 1 and 2 before exec puts the program
        // in the shell's place.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Finished f = run(Spawn("/usr/bin/timeout", argv, d.path()));
        EXPECT_EQ(f.status, 0);
        EXPECT_SAME_BYTES(read_file(d / c.result), c.expected);
        std::istringstream log(read_file(d / "log"));
        std::string line;
        // The log starts with the calls of bash; only from the execve of the program on do lines
        // count.
        bool ours = false;
        // The files of the run are all in the folder (the loader's own files are not).
        const std::regex standard_fd("(\\(|, )[012]<" + d.path());
        // An open gets the lowest free number, so with 0 closed a file may land there first.
        // Moving it away or closing it is allowed, and these calls are skipped: fcntl(0<...>, ...)
        // does not count, while write(0<...>, ...) does. An open that returns 0 does not count
        // either, since its "= 0<" has neither a bracket nor a comma before the number.
        const std::regex moves(R"(^(close|fcntl|dup|dup2|dup3)\()");
        int calls = 0, bad = 0;
        std::string shown;
        while (std::getline(log, line)) {
            if (line.find(std::string("execve(\"") + zebulo_binary()) != std::string::npos)
                ours = true;
            if (!ours || std::regex_search(line, moves)) continue;
            ++calls;
            // The count goes up for each match, but only the first three lines are kept for the
            // message.
            if (std::regex_search(line, standard_fd) && ++bad <= 3) shown += "\n  " + line;
        }
        // An empty or unrecognised log would also give no bad calls, so the log must first prove
        // that it holds the program's.
        EXPECT_GT(calls, 5) << "the program's calls were not in the log";
        EXPECT_EQ(bad, 0) << "calls on a file under a standard number, such as:" << shown;
    }
}

// ---- Output that is not a regular file -----------------------------------

struct LiveCase {
    const char* label;
    bool socket; // else pipes
    std::vector<std::string> options;
    // Written one after another, each once the one before came out whole;
    // none: one line of Windows-1250 text.
    std::vector<Bytes> chunks = {};
};

void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << c.label;
}

class LiveOutput : public testing::TestWithParam<LiveCase> {};

// What is written into standard input comes out of standard output while the
// input is still open: each chunk, up to its last byte (a line end, or what
// no byte after it can change), before the next is written.
TEST_P(LiveOutput, EachBlockArrivesAsItIsConverted) {
    const LiveCase& c = GetParam();
    int in[2], out[2];
    if (c.socket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
        std::swap(in[0], in[1]); // write to in[1], the program reads in[0]
    } else {
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    }
    std::vector<std::string> args = {"/dev/stdin", "/dev/stdout"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Spawn s = zebulo_program(args, ".");
    s.in = in[0];
    pid_t pid = launch(s, out[1]);
    ::close(in[0]);
    ::close(out[1]);
    std::vector<Bytes> chunks = c.chunks;
    if (chunks.empty()) chunks = {"Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\n"};
    Bytes sent, got;
    for (const Bytes& chunk : chunks) {
        ASSERT_EQ(::write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        sent += chunk;
        const Bytes want = model::convert(c.options, sent);
        if (want.size() > got.size())
            got += test::read_within(out[0], want.size() - got.size(), 20);
        ASSERT_EQ(quote(got), quote(want)) << "before more was written";
    }
    ::close(in[1]);
    Bytes rest = drain(out[0]);
    ::close(out[0]);
    EXPECT_EQ(wait_bounded(pid), 0);
    EXPECT_EQ(quote(rest), quote("")) << "after the input was closed";
}

// Lines of UTF-8 (one with a decomposed letter, one ending in a tab instead),
// and the same with CR line ends, a CR in one chunk and its LF in the next.
const std::vector<Bytes> utf8_lines = {
    "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85\n",
    "z\xCC\x87o\xCC\x81\xC5\x82w\n", "tab\t", "ja\xC5\xBA\xC5\x84\n"};
const std::vector<Bytes> utf8_cr_lines = {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\r",
                                          "\ng\xC4\x99\xC5\x9Bl\xC4\x85\r\n",
                                          "ja\xC5\xBA\xC5\x84\n", "\r"};
// Quoted: lines of UTF-8, one with a soft line break inside a letter; then
// Windows-1250 where a chunk ends in "=" and a byte that decides it.
const std::vector<Bytes> quoted_utf8_lines = {"Za=C5=BC=C3=B3=C5=82=C4=87\n",
                                              "g=C4=\n=99=C5=9Bl=C4=85 =3D\n"};
const std::vector<Bytes> quoted_win_chunks = {"Za=BF=F3\n", "x =G", "=\n=B3=E6 a= ", "ja=9F=F1\n"};

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveOutput,
    testing::Values(
        LiveCase{"PipeConverted", false, {"-win", "-isolatin"}}, LiveCase{"PipeCopied", false, {}},
        LiveCase{"PipeLineEnds", false, {"-CRLF"}},
        LiveCase{"SocketConverted", true, {"-win", "-bez"}},
        LiveCase{"OutOfUtf8", false, {"-utf8", "-win"}, utf8_lines},
        LiveCase{"OutOfUtf8IntoLatin2", false, {"-utf8", "-latin2"}, utf8_lines},
        LiveCase{"OutOfUtf8LineEnds", false, {"-utf8", "-latin2", "-CRLF"}, utf8_cr_lines},
        LiveCase{"QuotedOutOfUtf8", false, {"-MIME", "-utf8", "-win"}, quoted_utf8_lines},
        LiveCase{"QuotedEqualsDecided", false, {"-MIME", "-win", "-latin2"}, quoted_win_chunks}),
    [](const testing::TestParamInfo<LiveCase>& i) { return std::string(i.param.label); });

// A reader that takes one byte and goes away: it gets the first byte, and the
// program ends with a write error instead of waiting.
TEST(LiveOutput, ReaderThatLeavesEarly) {
    const Bytes& big = texts().big;
    TempDir d;
    write_file(d / "big.txt", big);
    // The text is far larger than a pipe holds, so the program is still writing when head leaves.
    // The pipeline's own status would be that of head, hence PIPESTATUS[0]. A program ended by
    // SIGPIPE would give 128 + 13 = 141 there, so the 1 expected below also shows that it ended by
    // itself.
    Finished r = shell("\"$Z\" big.txt /dev/stdout -win -latin2 | head -c 1 > first.txt\n"
                       "(exit ${PIPESTATUS[0]})",
                       d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(quote(read_file(d / "first.txt")),
              quote(model::convert({"-win", "-latin2"}, big).substr(0, 1)));
    EXPECT_SAME_BYTES(read_file(d / "big.txt"), big);
}

} // namespace
} // namespace zebulo::test
