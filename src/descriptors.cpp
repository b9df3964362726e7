#include "descriptors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "command_line.hpp"
#include "guards.hpp"

namespace zebulo {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

int standard_source(std::string_view name) {
    int fd = named_descriptor(name);
    if (fd == 0 || inherited(fd)) return fd;
    return -1;
}

int standard_destination(std::string_view name) {
    int fd = named_descriptor(name);
    if (fd == 1 || fd == 2 || inherited(fd)) return fd;
    return -1;
}

namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

} // namespace

int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int open_file(const char* path, int flags, mode_t mode) {
    return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Locked take_lock(int fd, int operation) {
    for (;;) {
        // A wait for the lock ends on a signal that is caught: acted on here.
        guards::act();
        if (::flock(fd, operation) == 0) return Locked::yes;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Locked::busy;
        return Locked::unsupported; // ENOLCK, EOPNOTSUPP, EINVAL...
    }
}

// The shared lock on a source being read and the exclusive lock on the
// destination, taken without ever waiting for one while holding the other:
// two runs converting a into b and b into a cannot wait for each other
// forever. `source_lock` already holds its lock (-1: none). Returns whether
// the source lock was let go on the way; the source may have changed then.
bool lock_destination(int source_lock, int dest) {
    bool let_go = false;
    for (;;) {
        if (take_lock(dest, LOCK_EX | LOCK_NB) != Locked::busy) return let_go;
        if (source_lock >= 0) {
            ::flock(source_lock, LOCK_UN);
            let_go = true;
        }
        take_lock(dest, LOCK_EX);
        if (source_lock < 0 || take_lock(source_lock, LOCK_SH | LOCK_NB) != Locked::busy)
            return let_go;
        ::flock(dest, LOCK_UN);
        take_lock(source_lock, LOCK_SH);
    }
}

bool open_source(const char* name, Source& src) {
    if (int given = standard_source(name); given >= 0) {
        if (!is_open(given)) return false;
        src.fd = given;
    } else {
        src.own.reset(open_file(name, O_RDONLY));
        if (src.own.get() < 0) return false;
        src.fd = src.own.get();
    }
    struct stat st;
    if (::fstat(src.fd, &st) != 0) return false;
    guards::note_source(st);
    if (S_ISDIR(st.st_mode)) return false; // a folder opens, but is not read
    if (S_ISREG(st.st_mode)) {
        src.start = ::lseek(src.fd, 0, SEEK_CUR);
        src.seekable = src.start >= 0;
        if (!src.seekable) src.start = 0;
    }
    return true;
}

// Reads the source again from where it started.
InputStream::Fill reread(Source& src, InputStream& in) {
    if (::lseek(src.fd, src.start, SEEK_SET) != src.start) return InputStream::Fill::error;
    in.drop();
    return in.fill();
}

Destination open_destination(const char* name, int source_lock, const struct stat& source) {
    Destination d;
    int standard = standard_destination(name);
    if (standard >= 0) {
        if (is_open(standard)) d.fd = standard;
        d.own = Ownership::borrowed;
        return d;
    }
    Fd fd(open_file(name, O_WRONLY | O_CREAT, 0666));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return d;
    if (S_ISREG(st.st_mode)) {
        // One file after all (renamed into place since it was looked at):
        // emptying it would lose the text being read.
        if (same_inode(st, source)) return d;
        d.source_let_go = lock_destination(source_lock, fd.get());
        if (::ftruncate(fd.get(), 0) != 0) return d;
    }
    d.fd = fd.get();
    fd.release();
    return d;
}

bool same_file(const char* source_name, const char* dest_name, const struct stat& source) {
    if (same_name(source_name, dest_name)) return true;
    struct stat dst;
    int standard = standard_destination(dest_name);
    if (standard >= 0) return ::fstat(standard, &dst) == 0 && same_inode(source, dst);
    return ::stat(dest_name, &dst) == 0 && same_inode(source, dst);
}

namespace {

int inherited_fds[2] = {-1, -1};

int number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return -1;
    if (digits.size() > 1 && digits[0] == '0') return -1; // one spelling per number
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

int named_descriptor(std::string_view name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"})
        if (name.starts_with(prefix)) return number(name.substr(prefix.size()));
    return -1;
}

void note_inherited(const char* source, const char* dest) {
    int i = 0;
    for (const char* name : {source, dest}) {
        int fd = name ? named_descriptor(name) : -1;
        inherited_fds[i++] = fd > 2 && ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
    }
}

bool inherited(int fd) {
    return fd > 2 && (fd == inherited_fds[0] || fd == inherited_fds[1]);
}

} // namespace zebulo
