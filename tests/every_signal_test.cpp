// Every signal whose default action ends the process, sent to a large
// in-place run while it converts and while it copies back: the source is the
// old text or the new one, whole, no work file stays, and the program ends by
// that signal. A signal ignored when the program started stays ignored.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

const model::Options options = {"-win", "-latin2", "-CRLF"};

const Bytes& old_text() {
    static const Bytes t = [] {
        std::mt19937 rng(2);
        return sample_text(24 << 20, rng);
    }();
    return t;
}

const Bytes& new_text() {
    static const Bytes t = model::convert(options, old_text());
    return t;
}

// Starts the program in `dir` on src.txt with all signals at their default
// but `ignored`, none blocked, and the standard streams on /dev/null.
pid_t launch(const std::string& dir, int ignored) {
    std::vector<std::string> args = {zebulo_binary(), "src.txt"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        if (ignored) ::signal(ignored, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

enum class Phase { conversion, copy_back };

off_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits until the run is in `phase` (a work file and the source as it was;
// or the source's size changed), lets `delay` pass and stops the process.
// False when the run was not stopped in that phase (it goes on then).
bool stop_in(pid_t pid, Phase phase, const TempDir& d, std::chrono::microseconds delay) {
    const off_t before = size_of(d / "src.txt");
    auto in_phase = [&] {
        if (phase == Phase::conversion)
            return !work_files(d).empty() && size_of(d / "src.txt") == before;
        return size_of(d / "src.txt") != before;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!in_phase()) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
        if (std::chrono::steady_clock::now() > end) return false;
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED)
        return false;
    int st;
    ::waitpid(pid, &st, WUNTRACED);
    if (phase == Phase::conversion && !in_phase()) {
        ::kill(pid, SIGCONT);
        return false;
    }
    return true;
}

int finish(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 30000; ++i) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return -1;
}

struct Case {
    int signal;
    Phase phase;
    bool ignored; // at the start
};

std::string name(const Case& c) {
    std::string s = c.signal >= SIGRTMIN ? "RTMIN" + std::to_string(c.signal - SIGRTMIN)
                                         : std::string(sigabbrev_np(c.signal));
    return s + (c.phase == Phase::conversion ? "_converting" : "_copying_back") +
           (c.ignored ? "_ignored" : "");
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << name(c);
}

class EverySignal : public testing::TestWithParam<Case> {};

TEST_P(EverySignal, SourceWholeNoWorkFile) {
    const Case& c = GetParam();
    std::random_device seed;
    std::mt19937 rng(seed());
    int caught = 0;
    for (int attempt = 0; attempt < 8 && caught < 2; ++attempt) {
        TempDir d;
        write_file(d / "src.txt", old_text());
        pid_t pid = launch(d.path(), c.ignored ? c.signal : 0);
        auto delay = std::chrono::microseconds(caught == 0 ? 0 : rng() % 20000);
        bool stopped = stop_in(pid, c.phase, d, delay);
        if (stopped) ::kill(pid, c.signal);
        ::kill(pid, SIGCONT);
        int status = finish(pid);
        if (!stopped) continue;
        ++caught;
        SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
        Bytes now = read_file(d / "src.txt");
        if (c.ignored) {
            EXPECT_EQ(status, 0);
            EXPECT_SAME_BYTES(now, new_text());
        } else {
            EXPECT_EQ(status, 128 + c.signal);
            if (c.phase == Phase::copy_back)
                EXPECT_SAME_BYTES(now, new_text());
            else
                EXPECT_TRUE(now == old_text() || now == new_text())
                    << "neither text: " << difference(now, old_text());
        }
        EXPECT_TRUE(work_files(d).empty());
    }
    EXPECT_GT(caught, 0) << "the run was never caught in that phase";
}

// Each signal while converting: one that is not caught leaves a work file. The
// copy-back holds them all back as one set; a few of them show it.
std::vector<Case> cases() {
    std::vector<Case> v;
    for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
                    SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX})
        v.push_back({sig, Phase::conversion, false});
    for (int sig : {SIGQUIT, SIGUSR1, SIGRTMAX}) v.push_back({sig, Phase::copy_back, false});
    for (int sig : {SIGQUIT, SIGUSR1, SIGRTMAX}) v.push_back({sig, Phase::conversion, true});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, EverySignal, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return name(i.param); });

} // namespace
} // namespace zebulo::test
