// Files for tests: temporary folders, whole-file reads and writes, in-memory
// files, and the work files that in-place runs make.
#pragma once

#include <string>
#include <vector>

namespace zebulo::test {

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

// The names with a blank after each, for messages.
std::string joined(const std::vector<std::string>& names);

// Throw std::runtime_error on failure.
void write_file(const std::string& path, const Bytes& data);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

// An in-memory file with the given contents, positioned at its start.
int memory_file(const Bytes& data);
// The whole contents of a descriptor from its start.
Bytes read_fd(int fd);

// Whether a name has the form of a work file: "conv" and six characters.
bool is_work_file(const std::string& name);
// The work files in the folder, sorted.
std::vector<std::string> work_files(const std::string& dir);
std::vector<std::string> work_files(const TempDir& dir);
bool has_work_file(const std::string& dir);

} // namespace zebulo::test
