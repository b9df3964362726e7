// Helpers for the tests: byte strings, temporary folders, and runs of the
// built program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zebulo {
struct Settings;
}

namespace zebulo::test {

// Bytes as a string; "\xB1" and friends are written with this.
using Bytes = std::string;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& data);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the built program with `args` in the folder `cwd`, standard input from /dev/null.
RunResult run_zebulo(const std::vector<std::string>& args, const std::string& cwd = ".",
                     const std::string& stdout_path = "");

// An in-memory file with the given contents, positioned at its start.
int memory_file(const Bytes& data);
// The whole contents of a descriptor from its start.
Bytes read_fd(int fd);

// Runs the conversion of `settings` over `input` through the real streams,
// reading in blocks of `block` bytes; returns the output, or throws on failure.
struct ConvertOptions {
    bool mime = false;
    int conv = 0;         // 0 keep, 1 LF, 2 CR, 3 CR LF
    std::string from, to; // standard options such as "-win"; both or neither
};
Bytes convert_bytes(const ConvertOptions& o, const Bytes& input, std::size_t block);
Bytes convert_bytes(const Settings& s, const Bytes& input, std::size_t block);

// printf-%q-like rendering of bytes for failure messages.
std::string quote(const Bytes& b);

} // namespace zebulo::test
