// Starting real processes in tests: any command (strace, setpriv, the program
// itself), with any argument vector, the empty one included, with standard
// output and error kept apart, a standard input of the test's choosing, and
// signals ignored from the start; and shell scripts that run the program.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zebulo::test {

struct Spawn {
    Spawn(std::string program_path, std::vector<std::string> arguments, std::string folder = ".")
        : program(std::move(program_path)), argv(std::move(arguments)), cwd(std::move(folder)) {}

    std::string program;           // path of the file to execute
    std::vector<std::string> argv; // the whole vector, argv[0] included; may be empty
    std::string cwd = ".";
    // Standard output: collected through a pipe, a file opened for writing,
    // closed, or a pipe whose reading end is already closed.
    enum class Out { collect, file, closed, broken_pipe } out = Out::collect;
    std::string stdout_path;  // for Out::file
    int in = -1;              // standard input; -1: /dev/null
    std::vector<int> ignored; // signals ignored at exec; all others as by default
};

struct Finished {
    int status = -1; // exit status, or 128 + signal
    bool signalled = false;
    std::string out, err;
};

// Waits for the process; its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid, bool* signalled = nullptr);

// Starts the process; `out_fd` and `err_fd` become its descriptors 1 and 2
// (-1 for descriptor 1: closed), `s.in` its descriptor 0.
pid_t start(const Spawn& s, int out_fd, int err_fd);

// Starts the process without waiting for it: standard output into `out_fd`
// (-1: /dev/null), standard error into /dev/null.
pid_t launch(const Spawn& s, int out_fd = -1);

inline constexpr int timed_out = -2;

// The status of `pid` (exit status, or 128 + signal); after `seconds` the
// process is killed and timed_out returned.
int wait_bounded(pid_t pid, int seconds = 30);

// Everything a descriptor still gives, to its end.
std::string drain(int fd);

// What a descriptor gives until `want` bytes have come, it ends, or `seconds`
// have passed: for output that must arrive while its writer is still running.
std::string read_within(int fd, std::size_t want, int seconds);

// Starts the process and waits for it, collecting what it writes.
Finished run(const Spawn& s);

bool tool_present(const char* path);

// Runs `script` with bash in `dir`, $Z naming the built program; killed after
// 30 seconds (status 124, or 137 when it would not end).
Finished shell(const std::string& script, const std::string& dir = ".");

// The path of the built program, or of the one the environment variable
// ZEBULO_TEST_PROGRAM names.
const char* zebulo_binary();

// The built program with `args` (argv[0] is "zebulo"), to be started in `cwd`.
Spawn zebulo_program(const std::vector<std::string>& args, const std::string& cwd = ".");

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the built program with `args` in the folder `cwd`, standard input from
// /dev/null, standard output collected or, with `stdout_path`, that file.
RunResult run_zebulo(const std::vector<std::string>& args, const std::string& cwd = ".",
                     const std::string& stdout_path = "");

} // namespace zebulo::test
