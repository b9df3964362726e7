#include "guards.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace zebulo::guards {

// --- Signals -----------------------------------------------------------------

namespace {

// The signal that came, or 0. Read by the workers of a run over many files.
std::atomic<int> pending = 0;
static_assert(std::atomic<int>::is_always_lock_free, "written by a signal handler");
bool batch = false;
bool installed = false;
bool held = false;
sigset_t caught;
char work_name[16];
bool remove_work = false;

extern "C" void record(int sig) {
    pending = sig;
}

// The signals whose default action ends the process and that say "stop" to
// it; faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) keep
// their default, SIGPIPE and SIGXFSZ are ignored.
template <typename F> void for_each_ending_signal(F f) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT})
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

} // namespace

void ignore_for_run() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void catch_ending_signals() {
    if (installed) return;
    installed = true;
    sigemptyset(&caught);
    for_each_ending_signal([](int sig) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&caught, sig);
    });
    struct sigaction act {};
    act.sa_handler = record;
    act.sa_mask = caught;
    // No SA_RESTART: a wait in a call (a lock, a blocking write) ends on the
    // signal, and the caller acts on it before it calls again. The calls made
    // again after EINTR, each after the check: read (InputStream), write
    // (write_all, where its stream hands it the check), copy_file_range
    // (copy_rest), flock (take_lock); fallocate (reserve) is made again with
    // the signals held. The others (fsync, ftruncate, lseek, close, unlink,
    // open) are not made again, an EINTR being a failure: on the regular files
    // of a run they are not interrupted, and the copy-back makes them with the
    // signals held. The BackgroundWriter's thread blocks every signal.
    act.sa_flags = 0;
    for_each_ending_signal([&act](int sig) {
        if (sigismember(&caught, sig)) ::sigaction(sig, &act, nullptr);
    });
}

void hold() {
    if (!installed) return;
    ::sigprocmask(SIG_BLOCK, &caught, nullptr);
    held = true;
}

void let_through() {
    if (!installed) return;
    held = false;
    ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

bool came() {
    return pending != 0;
}

void act() {
    const int sig = pending;
    if (sig == 0 || held || batch) return;
    if (remove_work) ::unlink(work_name);
    remove_work = false;
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig); // not reached: the default action ends the process
}

void stop_catching() {
    if (!installed) return;
    for_each_ending_signal([](int sig) {
        if (sigismember(&caught, sig)) ::signal(sig, SIG_DFL);
    });
}

void work_file(const char* name) {
    std::strncpy(work_name, name, sizeof work_name - 1);
    remove_work = true;
}

void keep_work_file() {
    remove_work = false;
}

bool drop_work_file() {
    if (!remove_work) return false;
    remove_work = false;
    ::unlink(work_name);
    return true;
}

namespace {

struct InFlight {
    int dir_fd = -1;
    std::string name; // empty: a free slot
};
std::mutex flight_lock;
std::vector<InFlight> flight;

} // namespace

void for_many_files(bool on) {
    batch = on;
}

bool many_files() {
    return batch;
}

int work_file_made(int dir_fd, const char* name) {
    std::lock_guard<std::mutex> g(flight_lock);
    for (std::size_t i = 0; i < flight.size(); ++i)
        if (flight[i].name.empty()) {
            flight[i] = {dir_fd, name};
            return static_cast<int>(i);
        }
    flight.push_back({dir_fd, name});
    return static_cast<int>(flight.size() - 1);
}

void work_file_done(int slot) {
    std::lock_guard<std::mutex> g(flight_lock);
    if (slot >= 0 && static_cast<std::size_t>(slot) < flight.size()) flight[slot].name.clear();
}

int drop_work_files() {
    std::lock_guard<std::mutex> g(flight_lock);
    int n = 0;
    for (InFlight& f : flight)
        if (!f.name.empty()) {
            ::unlinkat(f.dir_fd, f.name.c_str(), 0);
            f.name.clear();
            ++n;
        }
    return n;
}

// --- Messages ----------------------------------------------------------------

namespace {

bool source_known = false;
struct stat source;

// Only a file keeps what is written into it; a terminal or a socket that is
// the input as well carries the message to the user.
bool keeps_messages(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool one_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_source(const struct stat& st) {
    return source_known && one_file(st, source);
}

} // namespace

void note_source(const struct stat& st) {
    if (!keeps_messages(st)) return;
    source_known = true;
    source = st;
}

int message_fd(int out_fd, std::span<const char* const> named) {
    struct stat out, err;
    const bool out_known = ::fstat(out_fd, &out) == 0;
    const bool err_known = ::fstat(2, &err) == 0;
    bool into_out = out_known && is_source(out);
    bool into_err = err_known && is_source(err);
    for (const char* arg : named) {
        struct stat st;
        if (arg[0] == '-' || ::stat(arg, &st) != 0 || !keeps_messages(st)) continue;
        into_out = into_out || (out_known && one_file(st, out));
        into_err = into_err || (err_known && one_file(st, err));
    }
    if (!into_out) return out_fd;
    return into_err ? -1 : 2;
}

} // namespace zebulo::guards
