/*
 * Gives the tests temporary folders, whole-file reading and writing, runs of the built program,
 * and conversions inside the test process. For the latter, named options are turned into Settings,
 * the input is put into a memory file, and the converter runs from there into a second one that is
 * read back from its start. Helpers that cannot open a file or complete a conversion throw, while
 * a run of the program returns its status for the test to judge.
 */
#include "support.hpp"

#include "reliability/spawn.hpp"
#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zebulo::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so tmpl holds the real
    // name afterwards.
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
    // The walk covers only what lies below the folder. The folder itself needs write access too,
    // or its entries could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

Bytes read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    Bytes data;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    std::fclose(f);
    return data;
}

// lstat does not follow links, so a dangling symbolic link exists too.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

RunResult run_zebulo(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
    std::vector<std::string> argv{ZEBULO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawn s(ZEBULO_BINARY, std::move(argv), cwd);
    if (!stdout_path.empty()) {
        s.out = Spawn::Out::file;
        s.stdout_path = stdout_path;
    }
    Finished f = run(s);
    return {f.status, std::move(f.out), std::move(f.err)};
}

int memory_file(const Bytes& data) {
    int fd = ::memfd_create("zebulo-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        // A short write continues from done; 0 counts as failure, or the loop might never end.
        if (put <= 0) throw std::runtime_error("write failed");
        done += static_cast<size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

Bytes read_fd(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    return drain(fd);
}

Bytes convert_bytes(const ConvertOptions& o, const Bytes& input, std::size_t block) {
    Settings s;
    s.mime = o.mime;
    s.conv = static_cast<LineEnd>(o.conv);
    // Both names feed the same letter table, from before to. An empty or unknown name adds
    // nothing.
    for (const std::string* name : {&o.from, &o.to}) {
        if (name->empty()) continue;
        for (const Standard& st : standards)
            if (st.option == *name) s.letters.copy(*st.table);
    }
    return convert_bytes(s, input, block);
}

Bytes convert_bytes(const Settings& s, const Bytes& input, std::size_t block) {
    int in_fd = memory_file(input);
    int out_fd = memory_file("");
    InputStream in(in_fd, block);
    Message m;
    {
        // The stream gets a duplicate, so out_fd outlives its close. Both share one file position,
        // which is why read_fd has to rewind.
        OutputStream out(::dup(out_fd));
        m = Converter(s, block).run(in, in.fill(), out);
        if (!out.close()) m = Message::write_error;
    }
    Bytes result = read_fd(out_fd);
    ::close(in_fd);
    ::close(out_fd);
    // Thrown only after both descriptors are closed, so a failed conversion leaves none open.
    if (m != Message::none) throw std::runtime_error("conversion failed");
    return result;
}

// Printable ASCII stays, quotes and backslashes get a backslash, and other bytes become hex: a
// line end gives \x0A.
std::string quote(const Bytes& b) {
    std::string q = "\"";
    for (unsigned char c : b) {
        if (c == '\\' || c == '"') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            q += buf;
        }
    }
    return q + "\"";
}

} // namespace zebulo::test
