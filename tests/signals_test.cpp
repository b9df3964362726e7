// In-place runs of the built program signalled while they convert or copy
// the result back, and signals that were ignored when the program started.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "descriptors.hpp"
#include "guards.hpp"
#include "streams.hpp"

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/phases.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"

namespace zebulo::test {
namespace {

struct SignalCase {
    int signal;
    Phase phase;
};

const char* phase_name(Phase p) {
    switch (p) {
    case Phase::conversion:
        return "Converting";
    case Phase::syncing:
        return "Syncing";
    case Phase::copy_back:
        return "CopyingBack";
    }
    return "";
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << strsignal(c.signal) << ", " << phase_name(c.phase);
}

class Signals : public testing::TestWithParam<SignalCase> {};

// A large in-place run signalled at random moments of one phase: the source
// is afterwards the old text or the new one, whole (the new one once it was
// being rewritten), no work file remains, and the program ended by the signal.
// SIGKILL, which cannot be caught, leaves what the manual's rule for a killed
// run (cmp SOURCE convXXXXXX) says, in every phase.
TEST_P(Signals, SourceWholeAndNoWorkFile) {
    const SignalCase& c = GetParam();
    if (thread_sanitizer && c.phase == Phase::copy_back && c.signal != SIGKILL)
        GTEST_SKIP() << "the thread sanitizer defers a caught signal's handler to a later point "
                        "of its own, so a signal held through the copy-back may be recorded only "
                        "after the run has ended";
    const Bytes& old_text = huge_text();
    const std::vector<std::string> options = {"-win", "-latin2", "-CRLF"};
    static const Bytes new_text = model::convert(options, old_text);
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
        pid_t pid = launch(zebulo_program(args, d.path()));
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
        if (c.signal == SIGKILL) {
            std::vector<Bytes> work;
            for (const std::string& n : work_files(d)) work.push_back(read_file(d / n));
            EXPECT_EQ(against_the_rule(now, work, old_text, new_text), "");
            switch (c.phase) {
            case Phase::conversion:
                ASSERT_EQ(work.size(), 1u) << "killed with its work file made";
                EXPECT_SAME_BYTES(now, old_text);
                break;
            case Phase::syncing:
                ASSERT_EQ(work.size(), 1u) << "killed with its work file made";
                EXPECT_SAME_BYTES(now, old_text);
                EXPECT_SAME_BYTES(work[0], new_text);
                break;
            case Phase::copy_back: // after a delay, the work file may be gone already
                EXPECT_TRUE(is_beginning(now, new_text));
                if (work.empty())
                    EXPECT_SAME_BYTES(now, new_text);
                else
                    EXPECT_SAME_BYTES(work[0], new_text);
                break;
            }
            continue;
        }
        switch (c.phase) {
        case Phase::conversion:
            EXPECT_TRUE(now == old_text || same_bytes(now, new_text)) << "nor the old text";
            break;
        case Phase::syncing: // the signal waits for the fsync, and is then acted on
            EXPECT_SAME_BYTES(now, old_text);
            break;
        case Phase::copy_back:
            EXPECT_SAME_BYTES(now, new_text);
            break;
        }
        EXPECT_FALSE(has_work_file(d.path())) << joined(d.list());
    }
    RecordProperty("caught", hits);
    EXPECT_GT(hits, 0) << "the run was never caught in that phase";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Signals,
    testing::Values(SignalCase{SIGINT, Phase::conversion}, SignalCase{SIGINT, Phase::copy_back},
                    SignalCase{SIGTERM, Phase::conversion}, SignalCase{SIGTERM, Phase::copy_back},
                    SignalCase{SIGHUP, Phase::conversion}, SignalCase{SIGHUP, Phase::copy_back},
                    SignalCase{SIGTERM, Phase::syncing}, SignalCase{SIGKILL, Phase::conversion},
                    SignalCase{SIGKILL, Phase::syncing}, SignalCase{SIGKILL, Phase::copy_back}),
    [](const testing::TestParamInfo<SignalCase>& i) {
        return std::string(sigabbrev_np(i.param.signal)) + phase_name(i.param.phase);
    });

// Signals that were ignored when the program started stay ignored: nohup, and
// SIGINT in a background job of a shell without job control.
TEST(IgnoredSignals, StayIgnored) {
    const Bytes& old_text = huge_text();
    const std::vector<std::string> options = {"-win", "-latin2"};
    const Bytes new_text = model::convert(options, old_text);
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
            Spawn s = zebulo_program({"src.txt", "-win", "-latin2"}, d.path());
            if (c.nohup) {
                s.argv[0] = s.program;
                s.argv.insert(s.argv.begin(), "nohup");
                s.program = "/usr/bin/nohup";
            } else {
                s.ignored = {c.signal};
            }
            pid_t pid = launch(s);
            caught = stop_in(pid, Phase::conversion, d.path(), d / "src.txt", {});
            if (caught) {
                ::kill(pid, c.signal);
                ::kill(pid, SIGCONT);
            }
            int status = wait_bounded(pid);
            if (!caught) continue;
            EXPECT_EQ(status, 0);
            EXPECT_SAME_BYTES(read_file(d / "src.txt"), new_text);
            EXPECT_FALSE(has_work_file(d.path())) << joined(d.list());
        }
        EXPECT_TRUE(caught) << "the run was never caught converting";
    }
}

// ---- A wait ends on a caught signal ---------------------------------------

// Whether the process is blocked in (or stopped at) system call `nr`.
bool in_call(pid_t pid, long nr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long now = -1;
    return in >> now && now == nr;
}

// A child catches the signals as an in-place run does, then waits in a call
// that cannot go on: a read of an input stream from a pipe that stays empty, a
// write of an output stream into a pipe that is full, a lock that the parent
// holds. Once it waits there, SIGTERM comes: the wait ends (the call is not
// restarted by the system), the stream's check or the lock acts on it, and the
// child ends by it.
enum class Wait { read, write, lock };

// A child that catches the ending signals waits in `w`; SIGTERM ends it.
void signal_ends_the_wait(Wait w) {
    SCOPED_TRACE(w == Wait::read    ? "reading from an empty pipe"
                 : w == Wait::write ? "writing into a full pipe"
                                    : "waiting for a lock");
    TempDir d;
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // The pipe filled to the last byte: the child's write moves nothing.
    const Bytes chunk(4096, 'x');
    if (w == Wait::write) {
        ASSERT_GE(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
        for (std::size_t n = chunk.size(); n;)
            if (::write(p[1], chunk.data(), n) < 0) n /= 2;
        ASSERT_GE(::fcntl(p[1], F_SETFL, 0), 0);
    }
    write_file(d / "locked", "x");
    int held = ::open((d / "locked").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        guards::catch_ending_signals();
        if (w == Wait::read) {
            InputStream in(p[0]);
            in.check_with(guards::act);
            in.fill();
        } else if (w == Wait::write) {
            OutputStream out(p[1], Ownership::borrowed);
            out.check_with(guards::act);
            out.write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        } else {
            int fd = ::open((d / "locked").c_str(), O_RDWR | O_CLOEXEC);
            take_lock(fd, LOCK_EX);
        }
        ::_exit(0); // the wait ended, and nothing acted on the signal
    }
    const long nr = w == Wait::read ? SYS_read : w == Wait::write ? SYS_write : SYS_flock;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!in_call(child, nr) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(in_call(child, nr)) << "the child never waited there";
    ::kill(child, SIGTERM);
    EXPECT_EQ(wait_bounded(child, 10), 128 + SIGTERM);
    ::close(held);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(CaughtSignals, EndAWaitInAReadOrAWrite) {
    signal_ends_the_wait(Wait::read);
    signal_ends_the_wait(Wait::write);
}

TEST(CaughtSignals, EndAWaitForALock) {
    if (thread_sanitizer)
        GTEST_SKIP() << "the thread sanitizer defers a caught signal's handler to a later point "
                        "of its own: the flock that the signal ended is tried again before the "
                        "signal is recorded, and waits on";
    signal_ends_the_wait(Wait::lock);
}

} // namespace
} // namespace zebulo::test
