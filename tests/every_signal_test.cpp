// Every signal whose default action ends the process, sent to a large
// in-place run while it converts and while it copies back: the source is the
// old text or the new one, whole, no work file stays, and the program ends by
// that signal. A signal ignored when the program started stays ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/phases.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"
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

// The program on src.txt in `dir`, with `ignored` (0: none) ignored at the start.
pid_t launch_in(const std::string& dir, int ignored) {
    std::vector<std::string> args = {"src.txt"};
    args.insert(args.end(), options.begin(), options.end());
    Spawn s = zebulo_program(args, dir);
    if (ignored) s.ignored.push_back(ignored);
    return launch(s);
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
    if (thread_sanitizer && c.phase == Phase::copy_back && !c.ignored)
        GTEST_SKIP() << "the thread sanitizer defers a caught signal's handler to a later point "
                        "of its own, so a signal held through the copy-back may be recorded only "
                        "after the run has ended";
    std::random_device seed;
    std::mt19937 rng(seed());
    int caught = 0;
    for (int attempt = 0; attempt < 8 && caught < 2; ++attempt) {
        TempDir d;
        write_file(d / "src.txt", old_text());
        pid_t pid = launch_in(d.path(), c.ignored ? c.signal : 0);
        auto delay = std::chrono::microseconds(caught == 0 ? 0 : rng() % 20000);
        bool stopped = stop_in(pid, c.phase, d.path(), d / "src.txt", delay);
        if (stopped) ::kill(pid, c.signal);
        ::kill(pid, SIGCONT);
        int status = wait_bounded(pid);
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
