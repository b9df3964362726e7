/*
 * Gives tests temporary folders, whole-file and whole-descriptor reads and writes, and a search
 * for work files by name. Failed reads and writes throw, while an unreadable folder counts as
 * having no work files. Descriptors from memory_file() belong to the caller, and read_fd() leaves
 * them open.
 */
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zebulo::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the path is
    // taken only after the call.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zebulo-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write access that a test may have taken away, then remove.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iterator visits the contents but not the folder itself, which must be writable too
    // before its entries can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += n + " ";
    return s;
}

void write_file(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    // The result is kept until after fclose, so the file is closed on a short write too. fclose
    // flushes buffered data and can itself report a failed write.
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    Bytes data;
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw std::runtime_error("cannot read " + path);
    return data;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still exists here.
    return ::lstat(path.c_str(), &st) == 0;
}

int memory_file(const Bytes& data) {
    // Close-on-exec keeps the descriptor out of programs that a test starts.
    int fd = ::memfd_create("zebulo-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    // write may take only part of the data, so each round goes on from the bytes already written;
    // an interrupted call is repeated.
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

Bytes read_fd(int fd) {
    // After writing, the offset stands at the end, and reading from there would give nothing.
    if (::lseek(fd, 0, SEEK_SET) < 0) throw std::runtime_error("lseek failed");
    Bytes data;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("read failed");
        if (got == 0) return data;
        data.append(buf, static_cast<std::size_t>(got));
    }
}

bool is_work_file(const std::string& name) {
    // Four letters and six more characters make 10; those six may be anything, so "convAb12Cd"
    // passes and "convert" does not.
    return name.size() == 10 && name.starts_with("conv");
}

std::vector<std::string> work_files(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec; // a folder that cannot be read holds none
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (std::string name = e.path().filename().string(); is_work_file(name))
            found.push_back(name);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> work_files(const TempDir& dir) {
    return work_files(dir.path());
}

bool has_work_file(const std::string& dir) {
    return !work_files(dir).empty();
}

} // namespace zebulo::test
