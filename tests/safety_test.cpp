// Runs of the built program where data used to be lost: standard streams named
// as files, closed standard descriptors, the in-place route under races,
// signals and a full file system, and output into pipes that are read while
// the program runs. Every run is bounded in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);

// ---- Expected texts, from the model --------------------------------------

Bytes expect(const model::Options& options, const Bytes& in) {
    return model::convert(options, in);
}

// A Polish manual page from manpages-pl with its letters in Windows-1250.
Bytes manual_page(const std::string& name) {
    // The 18 letters in the model's position order, as UTF-8 code points.
    static const unsigned letters[18] = {0x105, 0x107, 0x119, 0x142, 0x144, 0xF3,
                                         0x15B, 0x17C, 0x17A, 0x104, 0x106, 0x118,
                                         0x141, 0x143, 0xD3,  0x15A, 0x17B, 0x179};
    const model::Standard& win = *model::find_standard("-win");
    std::string cmd = "zcat /usr/share/man/pl/man1/" + name + ".1.gz";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    Bytes utf8;
    char buf[65536];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) utf8.append(buf, got);
    if (::pclose(p) != 0 || utf8.empty()) throw std::runtime_error("cannot read " + cmd);
    Bytes out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            int k = 0;
            while (k < 18 && letters[k] != cp) ++k;
            if (k < 18) {
                out += win.letters[static_cast<std::size_t>(k)];
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b);
    }
    return out;
}

// At least `size` bytes of real text, with LF line ends.
Bytes large_text(std::size_t size) {
    static const Bytes page = manual_page("bash");
    Bytes t;
    while (t.size() < size) t += page;
    return t;
}

struct Texts {
    Bytes one = manual_page("ls").substr(0, 5000);
    Bytes two = manual_page("cp").substr(0, 7000);
    Bytes three = manual_page("mv").substr(0, 3000);
    Bytes big = large_text(1 << 20); // several stream blocks
};

// The source of the long in-place runs: about 32 MiB.
const Bytes& huge_text() {
    static const Bytes t = large_text(32 << 20);
    return t;
}

const Texts& texts() {
    static const Texts t;
    return t;
}

// ---- Files ------------------------------------------------------------------

bool has_work_file(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d))
        if (is_work_file(e->d_name)) found = true;
    ::closedir(d);
    return found;
}

std::string names(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& n : v) s += n + " ";
    return s;
}

// ---- Runs -------------------------------------------------------------------

struct Shell {
    int status = -1; // of the last command, as the script saved it
    std::string out; // what the script printed
};

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `script` with bash in `dir`, $Z naming the built program, and keeps the
// status of its last command. Killed after 30 seconds (status 124 or 137).
Shell shell(const std::string& script, const std::string& dir) {
    std::string text =
        "Z=" + shell_quote(zebulo_binary()) + "\n" + script + "\necho $? > .status\n";
    Finished f =
        run(Spawn("/usr/bin/timeout", {"timeout", "-k", "5", "30", "/bin/bash", "-c", text}, dir));
    Shell r;
    r.out = f.out;
    std::string status_path = dir + "/.status";
    if (exists(status_path)) {
        r.status = std::stoi(read_file(status_path));
        ::unlink(status_path.c_str());
    } else {
        r.status = f.status; // the script itself did not finish
    }
    return r;
}

// A process started by a test: descriptors 0 and 1 as given (-1: /dev/null),
// standard error to /dev/null, the signals in `ignored` ignored at exec.
struct Launch {
    Launch(std::vector<std::string> arguments, std::string folder, int in_fd = -1, int out_fd = -1)
        : argv(std::move(arguments)), cwd(std::move(folder)), in(in_fd), out(out_fd) {}
    std::vector<std::string> argv; // argv[0] is the program's path
    std::string cwd;
    int in, out;
    std::vector<int> ignored;
};

pid_t launch(const Launch& l) {
    std::vector<std::string> args = l.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        for (int s : l.ignored) ::signal(s, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(l.cwd.c_str()) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(l.in >= 0 ? l.in : null, 0);
        ::dup2(l.out >= 0 ? l.out : null, 1);
        ::dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int decode(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

constexpr int timed_out = -2;

// The status of `pid` (exit status, or 128 + signal); after `seconds` the
// process is killed and timed_out returned.
int wait_bounded(pid_t pid, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return decode(st);
        if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return timed_out;
}

std::vector<std::string> zebulo(std::vector<std::string> args) {
    args.insert(args.begin(), zebulo_binary());
    return args;
}

// ---- Standard streams named as files ---------------------------------------

// A shell command that leaves its result in out.txt, and what out.txt must hold.
struct StreamCase {
    const char* label;
    const char* script;
    std::function<Bytes(const Texts&)> expected;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.label;
}

const std::vector<std::string> win_bez = {"-win", "-bez"};
Bytes wb(const Bytes& t) {
    return expect(win_bez, t);
}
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
    Shell r = shell(c.script, d.path());
    EXPECT_EQ(r.status, 0) << "printed: " << r.out;
    ASSERT_TRUE(exists(d / "out.txt"));
    EXPECT_SAME_BYTES(read_file(d / "out.txt"), c.expected(t));
    EXPECT_SAME_BYTES(read_file(d / "1.txt"), t.one);
    EXPECT_SAME_BYTES(read_file(d / "big.txt"), t.big);
    for (const std::string& n : d.list()) EXPECT_FALSE(is_work_file(n)) << n;
}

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
    Shell r = shell(std::string("{ ") + c.command + "\ns=$?; cat > rest.txt; (exit $s); } < f.txt",
                    d.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_SAME_BYTES(read_file(d / "f.txt"), text);
    ASSERT_TRUE(exists(d / "rest.txt"));
    EXPECT_SAME_BYTES(read_file(d / "rest.txt"), text) << "the run read from f.txt";
    for (const std::string& n : d.list()) EXPECT_FALSE(is_work_file(n)) << n;
    EXPECT_FALSE(exists(d / "out.txt"));
}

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
    const Case cases[] = {
        {{"a.txt", "out.txt", "-win", "-bez"}, "out.txt", wb(text)},
        {{"a.txt", "out.txt"}, "out.txt", text},
        {{"a.txt", "-win", "-bez"}, "a.txt", wb(text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(names(c.args));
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
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Finished f = run(Spawn("/usr/bin/timeout", argv, d.path()));
        EXPECT_EQ(f.status, 0);
        EXPECT_SAME_BYTES(read_file(d / c.result), c.expected);
        std::istringstream log(read_file(d / "log"));
        std::string line;
        bool ours = false;
        // The files of the run are all in the folder (the loader's own files are not).
        const std::regex standard_fd("(\\(|, )[012]<" + d.path());
        const std::regex moves(R"(^(close|fcntl|dup|dup2|dup3)\()");
        int calls = 0, bad = 0;
        std::string shown;
        while (std::getline(log, line)) {
            if (line.find(std::string("execve(\"") + zebulo_binary()) != std::string::npos)
                ours = true;
            if (!ours || std::regex_search(line, moves)) continue;
            ++calls;
            if (std::regex_search(line, standard_fd) && ++bad <= 3) shown += "\n  " + line;
        }
        EXPECT_GT(calls, 5) << "the program's calls were not in the log";
        EXPECT_EQ(bad, 0) << "calls on a file under a standard number, such as:" << shown;
    }
}

// ---- Signals ----------------------------------------------------------------

enum class Phase { conversion, copy_back };

struct Snapshot {
    off_t size;
    timespec mtime;
};

Snapshot snapshot(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {-1, {}};
    return {st.st_size, st.st_mtim};
}

bool same(const Snapshot& a, const Snapshot& b) {
    return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Waits until `pid` is in `phase` (the work file exists and the source is as
// it was; or the source has been changed), lets `delay` pass, and stops it.
// Returns whether it was stopped in that phase; if not, it was let go on.
bool stop_in(pid_t pid, Phase phase, const std::string& cwd, const std::string& source,
             std::chrono::microseconds delay) {
    const Snapshot before = snapshot(source);
    auto in_phase = [&] {
        if (phase == Phase::conversion) return has_work_file(cwd) && same(snapshot(source), before);
        return snapshot(source).size != before.size; // emptied, or being written again
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!in_phase()) {
        int st;
        if (::waitpid(pid, &st, WNOHANG | WNOWAIT) == pid) return false;
        if (std::chrono::steady_clock::now() > end) return false;
    }
    if (delay.count()) std::this_thread::sleep_for(delay);
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false; // it ended first
    }
    int st;
    ::waitpid(pid, &st, WUNTRACED); // take the stop off the queue
    if (phase == Phase::conversion && !in_phase()) {
        ::kill(pid, SIGCONT);
        return false;
    }
    return true;
}

struct SignalCase {
    int signal;
    Phase phase;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << strsignal(c.signal)
        << (c.phase == Phase::conversion ? ", converting" : ", copying back");
}

class Signals : public testing::TestWithParam<SignalCase> {};

// A large in-place run signalled at random moments of one phase: the source
// is afterwards the old text or the new one, whole (the new one once it was
// being rewritten), no work file remains, and the program ended by the signal.
TEST_P(Signals, SourceWholeAndNoWorkFile) {
    const SignalCase& c = GetParam();
    const Bytes& old_text = huge_text();
    const std::vector<std::string> options = {"-win", "-latin2", "-CRLF"};
    static const Bytes new_text = expect(options, old_text);
    std::random_device seed;
    unsigned s = seed();
    std::mt19937 rng(s);
    SCOPED_TRACE("seed " + std::to_string(s));
    int hits = 0;
    for (int attempt = 0; attempt < 12 && hits < 4; ++attempt) {
        TempDir d;
        write_file(d / "src.txt", old_text);
        std::vector<std::string> args = options;
        args.insert(args.begin(), "src.txt");
        pid_t pid = launch({zebulo(args), d.path()});
        auto delay = std::chrono::microseconds(hits < 2 ? 0 : rng() % 20000);
        bool stopped = stop_in(pid, c.phase, d.path(), d / "src.txt", delay);
        if (stopped) {
            ::kill(pid, c.signal);
            ::kill(pid, SIGCONT);
        }
        int status = wait_bounded(pid);
        if (!stopped) continue;
        ++hits;
        SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
        EXPECT_EQ(status, 128 + c.signal);
        Bytes now = read_file(d / "src.txt");
        if (c.phase == Phase::copy_back)
            EXPECT_SAME_BYTES(now, new_text);
        else
            EXPECT_TRUE(now == old_text || same_bytes(now, new_text)) << "nor the old text";
        EXPECT_FALSE(has_work_file(d.path())) << names(d.list());
    }
    RecordProperty("caught", hits);
    EXPECT_GT(hits, 0) << "the run was never caught in that phase";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Signals,
    testing::Values(SignalCase{SIGINT, Phase::conversion}, SignalCase{SIGINT, Phase::copy_back},
                    SignalCase{SIGTERM, Phase::conversion}, SignalCase{SIGTERM, Phase::copy_back},
                    SignalCase{SIGHUP, Phase::conversion}, SignalCase{SIGHUP, Phase::copy_back}),
    [](const testing::TestParamInfo<SignalCase>& i) {
        return std::string(sigabbrev_np(i.param.signal)) +
               (i.param.phase == Phase::conversion ? "Converting" : "CopyingBack");
    });

// Signals that were ignored when the program started stay ignored: nohup, and
// SIGINT in a background job of a shell without job control.
TEST(IgnoredSignals, StayIgnored) {
    const Bytes& old_text = huge_text();
    const std::vector<std::string> options = {"-win", "-latin2"};
    const Bytes new_text = expect(options, old_text);
    struct Case {
        int signal;
        bool nohup; // started through nohup; else with the signal ignored at exec
    };
    for (Case c : {Case{SIGHUP, true}, Case{SIGINT, false}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            TempDir d;
            write_file(d / "src.txt", old_text);
            Launch l{zebulo({"src.txt", "-win", "-latin2"}), d.path()};
            if (c.nohup)
                l.argv.insert(l.argv.begin(), "/usr/bin/nohup");
            else
                l.ignored = {c.signal};
            pid_t pid = launch(l);
            caught = stop_in(pid, Phase::conversion, d.path(), d / "src.txt", {});
            if (caught) {
                ::kill(pid, c.signal);
                ::kill(pid, SIGCONT);
            }
            int status = wait_bounded(pid);
            if (!caught) continue;
            EXPECT_EQ(status, 0);
            EXPECT_SAME_BYTES(read_file(d / "src.txt"), new_text);
            EXPECT_FALSE(has_work_file(d.path())) << names(d.list());
        }
        EXPECT_TRUE(caught) << "the run was never caught converting";
    }
}

// ---- The source renamed and replaced while it is being converted -------------

TEST(InPlace, NameSwappedDuringTheConversion) {
    const Bytes& old_text = huge_text();
    const Bytes victim = "not to be touched\n";
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a symbolic link put in its place" : "another file put in its place");
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            TempDir d;
            ASSERT_EQ(::mkdir((d / "shared").c_str(), 0755), 0);
            write_file(d / "shared/doc.txt", old_text);
            write_file(d / "victim.txt", victim);
            pid_t pid = launch({zebulo({"shared/doc.txt", "-win", "-latin2"}), d.path()});
            caught = stop_in(pid, Phase::conversion, d.path(), d / "shared/doc.txt", {});
            if (caught) {
                ASSERT_EQ(::rename((d / "shared/doc.txt").c_str(), (d / "shared/doc.old").c_str()),
                          0);
                if (link)
                    ASSERT_EQ(::symlink("../victim.txt", (d / "shared/doc.txt").c_str()), 0);
                else
                    write_file(d / "shared/doc.txt", victim);
                ::kill(pid, SIGCONT);
            }
            int status = wait_bounded(pid);
            if (!caught) continue;
            EXPECT_EQ(status, 1);
            EXPECT_SAME_BYTES(read_file(d / "victim.txt"), victim);
            EXPECT_SAME_BYTES(read_file(d / "shared/doc.txt"), victim);
            EXPECT_SAME_BYTES(read_file(d / "shared/doc.old"), old_text)
                << "the renamed source changed";
            EXPECT_FALSE(has_work_file(d.path())) << names(d.list());
        }
        EXPECT_TRUE(caught) << "the run was never caught converting";
    }
}

// ---- Two in-place runs on one file at once -----------------------------------

struct PairCase {
    const char* label;
    std::vector<std::string> first, second; // whole argument lists
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.label;
}

class SimultaneousRuns : public testing::TestWithParam<PairCase> {};

// The result always equals the two runs one after the other, in either order.
TEST_P(SimultaneousRuns, GiveTwoRunsInSequence) {
    const PairCase& c = GetParam();
    const Bytes text = large_text(2 << 20);
    auto options = [](std::vector<std::string> args) {
        args.erase(std::remove_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a[0] != '-'; }),
                   args.end());
        return args;
    };
    const Bytes a_then_b = expect(options(c.second), expect(options(c.first), text));
    const Bytes b_then_a = expect(options(c.first), expect(options(c.second), text));
    ASSERT_TRUE(a_then_b != expect(options(c.first), text)) << "one run would look like two";
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir d;
        write_file(d / "a.txt", text);
        ASSERT_EQ(::link((d / "a.txt").c_str(), (d / "b.txt").c_str()), 0);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t p1 = launch({zebulo(c.first), d.path(), -1, out[1]});
        pid_t p2 = launch({zebulo(c.second), d.path(), -1, out[1]});
        ::close(out[1]);
        int s1 = wait_bounded(p1), s2 = wait_bounded(p2);
        std::string printed = drain(out[0]);
        ::close(out[0]);
        EXPECT_EQ(s1, 0);
        EXPECT_EQ(s2, 0);
        EXPECT_EQ(printed, "");
        Bytes now = read_file(d / "a.txt");
        EXPECT_EQ(now.find('\0'), Bytes::npos) << "zero bytes in the result";
        EXPECT_TRUE(now == a_then_b || same_bytes(now, b_then_a)) << "nor the other order";
        EXPECT_FALSE(has_work_file(d.path())) << names(d.list());
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimultaneousRuns,
    testing::Values(
        PairCase{"HardLinks", {"a.txt", "-win", "-latin2"}, {"b.txt", "-win", "-latin2"}},
        PairCase{"SameName", {"a.txt", "-win", "-latin2"}, {"a.txt", "-win", "-latin2"}},
        PairCase{"LineEnds", {"./a.txt", "-CRLF"}, {"b.txt", "-LF"}}),
    [](const testing::TestParamInfo<PairCase>& i) { return std::string(i.param.label); });

// ---- A full file system ------------------------------------------------------

// A tmpfs mounted for one test, unmounted afterwards.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        if (::mkdir(path.c_str(), 0755) != 0) {
            error_ = std::string("mkdir: ") + std::strerror(errno);
        } else if (::mount("tmpfs", path.c_str(), "tmpfs", 0, size) != 0) {
            error_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_ && ::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::size_t free_bytes() const {
        struct statvfs v;
        if (::statvfs(path_.c_str(), &v) != 0) return 0;
        return static_cast<std::size_t>(v.f_bavail) * v.f_frsize;
    }

  private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

// The source on a nearly full file system, the current folder elsewhere: a
// text that grows by more than the free space is refused before the source is
// emptied; one that grows by less is converted.
TEST(FullFileSystem, GrowthBeyondTheFreeSpaceIsRefused) {
    struct Case {
        std::size_t free_space; // left after the source is written
        std::string out;
        int status;
    };
    // 64 KiB of short lines: -CRLF adds 16 KiB.
    Bytes text;
    while (text.size() < (64u << 10)) text += "ab\n";
    const Bytes converted = expect({"-CRLF"}, text);
    const std::size_t growth = converted.size() - text.size();
    for (Case c : {Case{growth / 2, write_error, 1}, Case{4 * growth, "", 0}}) {
        SCOPED_TRACE("free space " + std::to_string(c.free_space));
        TempDir d;
        ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0755), 0);
        SmallFileSystem fs(d / "mnt", "size=256k");
        if (!fs.mounted()) GTEST_SKIP() << "no small file system can be made here: " << fs.error();
        write_file(d / "mnt/src.txt", text);
        std::size_t free_now = fs.free_bytes();
        ASSERT_GT(free_now, c.free_space);
        write_file(d / "mnt/filler", Bytes(free_now - c.free_space, 'x'));
        ASSERT_LE(fs.free_bytes(), c.free_space + 4096);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = launch({zebulo({d / "mnt/src.txt", "-CRLF"}), d / "cwd", -1, out[1]});
        ::close(out[1]);
        std::string printed = drain(out[0]);
        ::close(out[0]);
        EXPECT_EQ(wait_bounded(pid), c.status);
        EXPECT_EQ(printed, c.out);
        Bytes now = read_file(d / "mnt/src.txt");
        EXPECT_SAME_BYTES(now, c.status == 0 ? converted : text);
        EXPECT_FALSE(has_work_file(d / "cwd")) << names(d.list());
    }
}

// ---- Output that is not a regular file -----------------------------------

struct LiveCase {
    const char* label;
    bool socket; // else pipes
    std::vector<std::string> options;
};

void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << c.label;
}

class LiveOutput : public testing::TestWithParam<LiveCase> {};

// One line written into standard input comes out of standard output while the
// input is still open.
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
    pid_t pid = launch({zebulo(args), ".", in[0], out[1]});
    ::close(in[0]);
    ::close(out[1]);
    const Bytes line = "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\n";
    const Bytes want = expect(c.options, line);
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(quote(got), quote(want)) << "before the input was closed";
    ::close(in[1]);
    Bytes rest = drain(out[0]);
    ::close(out[0]);
    EXPECT_EQ(wait_bounded(pid), 0);
    EXPECT_EQ(quote(rest), quote("")) << "after the input was closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveOutput,
                         testing::Values(LiveCase{"PipeConverted", false, {"-win", "-isolatin"}},
                                         LiveCase{"PipeCopied", false, {}},
                                         LiveCase{"PipeLineEnds", false, {"-CRLF"}},
                                         LiveCase{"SocketConverted", true, {"-win", "-bez"}}),
                         [](const testing::TestParamInfo<LiveCase>& i) {
                             return std::string(i.param.label);
                         });

// A reader that takes one byte and goes away: it gets the first byte, and the
// program ends with a write error instead of waiting.
TEST(LiveOutput, ReaderThatLeavesEarly) {
    const Bytes& big = texts().big;
    TempDir d;
    write_file(d / "big.txt", big);
    Shell r = shell("\"$Z\" big.txt /dev/stdout -win -latin2 | head -c 1 > first.txt\n"
                    "(exit ${PIPESTATUS[0]})",
                    d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(quote(read_file(d / "first.txt")),
              quote(expect({"-win", "-latin2"}, big).substr(0, 1)));
    EXPECT_SAME_BYTES(read_file(d / "big.txt"), big);
}

} // namespace
} // namespace zebulo::test
