/*
 * Starts child processes with chosen descriptors, signals and folder, and collects their status
 * and output. start forks and executes; launch and run build on it, launch leaving the wait to its
 * caller, run reading both pipes to their end before it reaps the child. Statuses share one scale:
 * the exit code, or 128 plus the signal. A child that fails before the program runs reports it
 * through that status too.
 */
#include "process.hpp"

#include <cstdlib>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zebulo::test {

int wait_status(pid_t pid, bool* signalled) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    // Status 137 may be a SIGKILL (128 + 9) or a plain exit with 137; this flag tells them apart.
    if (signalled) *signalled = WIFSIGNALED(st);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

pid_t start(const Spawn& s, int out_fd, int err_fd) {
    std::vector<std::string> args = s.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Ignored signals and the signal mask outlive execve, so without these resets the test
        // process's own settings would reach the program.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        for (int sig : s.ignored) ::signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The folder is entered before execve, so a relative program path is looked up from there.
        // Status 126 means the folder could not be entered, 127 that execve failed.
        if (::chdir(s.cwd.c_str()) != 0) ::_exit(126);
        ::dup2(s.in >= 0 ? s.in : ::open("/dev/null", O_RDONLY), 0);
        ::dup2(err_fd, 2);
        if (out_fd >= 0)
            ::dup2(out_fd, 1);
        else
            ::close(1);
        // A stray copy of a pipe's writing end in the child would keep the pipe's reader from
        // seeing the end.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execve(s.program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

pid_t launch(const Spawn& s, int out_fd) {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) throw std::runtime_error("cannot open /dev/null");
    pid_t pid = start(s, out_fd >= 0 ? out_fd : null, null);
    ::close(null);
    return pid;
}

// The timeout result, -2, cannot be mistaken for a status, as those are 0 or more. With `seconds`
// 0 the loop never runs and the process is killed at once.
int wait_bounded(pid_t pid, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return timed_out;
}

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0)
            s.append(buf, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    return s;
}

// May return more than `want`: with 10 wanted, a read that brings 200 is kept whole. Polling in
// slices of 100 ms lets the deadline be checked while nothing comes.
std::string read_within(int fd, std::size_t want, int seconds) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

Finished run(const Spawn& s) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_fd = out[1];
    int broken[2] = {-1, -1};
    if (s.out == Spawn::Out::closed) out_fd = -1;
    if (s.out == Spawn::Out::file) {
        // Opened without O_CREAT or O_TRUNC: the file must exist, and its old bytes stay until
        // overwritten.
        out_fd = ::open(s.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out_fd < 0) throw std::runtime_error("cannot open " + s.stdout_path);
    }
    // With no reader left, a write raises SIGPIPE, or fails with EPIPE where that signal is
    // ignored.
    if (s.out == Spawn::Out::broken_pipe) {
        if (::pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(broken[0]);
        out_fd = broken[1];
    }
    pid_t pid = start(s, out_fd, err[1]);
    // The parent's writing ends must be closed before drain, which sees the end only when no
    // process holds one.
    if (out_fd != out[1] && out_fd >= 0) ::close(out_fd);
    ::close(out[1]);
    ::close(err[1]);
    Finished f;
    // Standard output is small in every test that collects it: the one message.
    f.out = drain(out[0]);
    f.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    f.status = wait_status(pid, &f.signalled);
    return f;
}

bool tool_present(const char* path) {
    return ::access(path, X_OK) == 0;
}

Finished shell(const std::string& script, const std::string& dir) {
    std::string quoted = "'";
    // A quote in the path ends the quoting, adds an escaped quote and opens it again: a'b becomes
    // 'a'\''b'.
    for (char c : std::string(zebulo_binary())) quoted += c == '\'' ? "'\\''" : std::string(1, c);
    quoted += "'";
    return run(Spawn("/usr/bin/timeout",
                     {"timeout", "-k", "5", "30", "/bin/bash", "-c", "Z=" + quoted + "\n" + script},
                     dir));
}

const char* zebulo_binary() {
    // Another build of the program (one that forces a code path) can be
    // tested with the same tests.
    if (const char* other = std::getenv("ZEBULO_TEST_PROGRAM"); other && *other) return other;
    return ZEBULO_BINARY;
}

Spawn zebulo_program(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{"zebulo"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(zebulo_binary(), std::move(argv), cwd);
}

// `stdout_path` is opened by the test process, so a relative one counts from its own folder, not
// from `cwd`; `out` is then empty.
RunResult run_zebulo(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
    Spawn s = zebulo_program(args, cwd);
    if (!stdout_path.empty()) {
        s.out = Spawn::Out::file;
        s.stdout_path = stdout_path;
    }
    Finished f = run(s);
    return {f.status, std::move(f.out), std::move(f.err)};
}

} // namespace zebulo::test
