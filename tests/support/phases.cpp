/*
 * Catches a running process in a chosen phase by watching it from outside, through stat of its
 * source and its entries in /proc, and judges what a killed run left behind. stop_in polls one
 * condition per phase, sends SIGSTOP, and for two of the three phases tests the condition again
 * once the process stands still. against_the_rule compares file contents alone and needs no
 * process.
 */
#include "phases.hpp"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

namespace zebulo::test {
namespace {

struct Snapshot {
    off_t size;
    timespec mtime;
};

// A failed stat gives size -1, which no file has, so a source that vanishes differs from a
// snapshot of an existing one.
Snapshot snapshot(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {-1, {}};
    return {st.st_size, st.st_mtim};
}

bool same(const Snapshot& a, const Snapshot& b) {
    return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::string proc(pid_t pid, const std::string& what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

// Whether the process has `path` open for reading, and its descriptor's
// position there is short of `size`: its read of the file has not ended.
bool still_reading(pid_t pid, const std::string& path, off_t size) {
    std::error_code ec;
    // The links in /proc/PID/fd hold absolute, resolved paths; a relative or symlinked `path`
    // would match none of them.
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    if (ec) return false;
    for (const auto& e : std::filesystem::directory_iterator(proc(pid, "fd"), ec)) {
        if (std::filesystem::read_symlink(e.path(), ec) != file || ec) continue;
        std::ifstream info(proc(pid, "fdinfo/") + e.path().filename().string());
        long long pos = -1;
        unsigned flags = 0;
        // The flags are in octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, so that
        // descriptor is passed over.
        for (std::string key; info >> key;) {
            if (key == "pos:")
                info >> pos;
            else if (key == "flags:")
                info >> std::oct >> flags >> std::dec;
        }
        if ((flags & O_ACCMODE) == O_RDONLY && pos >= 0 && pos < size) return true;
    }
    return false;
}

// Whether the process is in (or has just come out of, and was stopped at the
// end of) an fsync of its work file.
bool syncing_work_file(pid_t pid) {
    std::ifstream in(proc(pid, "syscall"));
    long nr = -1;
    std::string fd_hex;
    // Outside a system call the file may hold the word "running", which does not parse as a
    // number. In fsync the second field is the descriptor in hex: 0x5 leads to the link fd/5.
    if (!(in >> nr >> fd_hex) || nr != SYS_fsync) return false;
    const long fd = std::strtol(fd_hex.c_str(), nullptr, 16);
    std::error_code ec;
    std::filesystem::path target =
        std::filesystem::read_symlink(proc(pid, "fd/") + std::to_string(fd), ec);
    return !ec && is_work_file(target.filename().string());
}

} // namespace

bool stop_in(pid_t pid, Phase phase, const std::string& cwd, const std::string& source,
             std::chrono::microseconds delay) {
    // Has to be taken before the process changes the source, as the phases are judged against it.
    const Snapshot before = snapshot(source);
    auto in_phase = [&] {
        switch (phase) {
        case Phase::conversion:
            return has_work_file(cwd) && same(snapshot(source), before) &&
                   still_reading(pid, source, before.size);
        case Phase::syncing:
            return same(snapshot(source), before) && syncing_work_file(pid);
        case Phase::copy_back:
            return snapshot(source).size != before.size; // emptied, or being written again
        }
        return false;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!in_phase()) {
        int st;
        if (::waitpid(pid, &st, WNOHANG | WNOWAIT) == pid) return false;
        if (std::chrono::steady_clock::now() > end) return false;
    }
    // An fsync could end during the delay, so that phase is stopped at once.
    if (delay.count() && phase != Phase::syncing) std::this_thread::sleep_for(delay);
    ::kill(pid, SIGSTOP);
    // The stop may come after kill returns, so wait for it. WNOWAIT leaves an exit status for the
    // caller's own wait.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false; // it ended first
    }
    int st;
    ::waitpid(pid, &st, WUNTRACED); // take the stop off the queue
    // The process ran on between the test and the stop, so the phase may be over. The copy-back is
    // not tested again: a source of 100 bytes may go to 0 and be back at 100 by now.
    if (phase != Phase::copy_back && !in_phase()) {
        ::kill(pid, SIGCONT);
        return false;
    }
    // Still stopped: the caller has to continue or kill it.
    return true;
}

std::string against_the_rule(const Bytes& source, const std::vector<Bytes>& work,
                             const Bytes& old_text, const Bytes& new_text) {
    if (work.size() > 1) return std::to_string(work.size()) + " work files";
    if (work.empty()) {
        if (source == old_text || source == new_text) return "";
        return "no work file, and the source is neither text";
    }
    const Bytes& w = work[0];
    // An emptied source is a beginning of whatever the work file holds, so it too demands the
    // whole new text there.
    const bool beginning = source.size() <= w.size() && w.compare(0, source.size(), source) == 0;
    if (beginning) {
        if (w == new_text) return "";
        return "the source is a beginning of the work file, but that is not the whole text";
    }
    if (source != old_text) return "the source differs from the work file, but is not untouched";
    if (w.size() > new_text.size() || new_text.compare(0, w.size(), w) != 0)
        return "the partial work file is not a beginning of the text";
    return "";
}

} // namespace zebulo::test
