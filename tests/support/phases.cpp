/*
 * Polls the source file and the work folder until a child process reaches the wanted phase, then
 * freezes it there. Each look is compared with the source's state on entry, so the call must come
 * before the child changes that file. A true result leaves the child stopped, for the caller to
 * continue or kill.
 */
#include "phases.hpp"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "files.hpp"

namespace zebulo::test {
namespace {

struct Snapshot {
    off_t size;
    timespec mtime;
};

Snapshot snapshot(const std::string& path) {
    struct stat st;
    // Size -1 fits no real file, so a source that vanishes later counts as changed.
    if (::stat(path.c_str(), &st) != 0) return {-1, {}};
    return {st.st_size, st.st_mtim};
}

bool same(const Snapshot& a, const Snapshot& b) {
    return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

} // namespace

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
    // WNOWAIT leaves an exit status in place, so the caller can still reap a child that ended
    // before the stop.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false; // it ended first
    }
    int st;
    ::waitpid(pid, &st, WUNTRACED); // take the stop off the queue
    // The child may have moved on during the delay, so the phase is checked again now that it
    // stands still.
    if (phase == Phase::conversion && !in_phase()) {
        ::kill(pid, SIGCONT);
        return false;
    }
    return true;
}

} // namespace zebulo::test
