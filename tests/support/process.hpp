// Starting real processes in tests: any command (strace, setpriv, the program
// itself), with any argument vector, the empty one included, and with
// standard output and error kept apart.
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
    std::string stdout_path; // for Out::file
};

struct Finished {
    int status = -1; // exit status, or 128 + signal
    bool signalled = false;
    std::string out, err;
};

// Waits for the process; its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid, bool* signalled = nullptr);

// Starts the process; `out_fd` and `err_fd` become its descriptors 1 and 2
// (-1 for descriptor 1: closed). Standard input is /dev/null.
pid_t start(const Spawn& s, int out_fd, int err_fd);

// Everything a descriptor still gives, to its end.
std::string drain(int fd);

// Starts the process and waits for it, collecting what it writes.
Finished run(const Spawn& s);

bool tool_present(const char* path);

// The path of the built program.
const char* zebulo_binary();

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
