// The files of a run: descriptors kept above the standard streams, locks
// between runs, the opening of the source and the destination, and whether
// two names are one file.
#pragma once

#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "streams.hpp"

namespace zebulo {

// A descriptor that is closed when its owner goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1);
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes it and tells whether the close succeeded.
    bool close();

  private:
    int fd_;
};

// The standard streams, and any other descriptor the program was given that
// is named as /dev/fd/N or /proc/self/fd/N and was open at the start, are used
// where they stand, never opened again by name: a name of these is the
// descriptor (0 or one above 2 as a source; 1, 2 or one above 2 as a
// destination), else -1. A name of a descriptor above 2 that was not open is
// an ordinary name.
int standard_source(std::string_view name);
int standard_destination(std::string_view name);

// No file the program opens may take the place of a standard stream that was
// closed when it started (a message would go into it): every descriptor is
// moved above 2. Gives the moved descriptor (fd itself above 2, -1 for -1).
int above_standard(int fd);
// open(2) with O_CLOEXEC, the descriptor above 2.
int open_file(const char* path, int flags, mode_t mode = 0);

bool same_inode(const struct stat& a, const struct stat& b);

// Advisory locks between runs of the program. Where the file system has no
// locks the run goes on without them.
enum class Locked { yes, busy, unsupported };
Locked take_lock(int fd, int operation);

// The shared lock on a source being read and the exclusive lock on the
// destination, taken without ever waiting for one while holding the other:
// two runs converting a into b and b into a cannot wait for each other
// forever. `source_lock` already holds its lock (-1: none). Returns whether
// the source lock was let go on the way; the source may have changed then.
bool lock_destination(int source_lock, int dest);

// Where the source is read from: a file opened by name, or a descriptor the
// program was given.
struct Source {
    Fd own;      // opened by name
    int fd = -1; // what is read: own.get(), or the given descriptor
    Fd lock;     // a private descriptor for the lock on a given descriptor
    off_t start = 0;
    bool seekable = false;
};

// Opens the source for reading (a descriptor above 2) or takes the given
// descriptor it names; false when it cannot be read.
bool open_source(const char* name, Source& src);

// Reads the source again from where it started.
InputStream::Fill reread(Source& src, InputStream& in);

// The destination of the direct route: its descriptor (-1 on failure),
// whether the stream owns it, and whether the source lock was let go while
// its lock was taken.
struct Destination {
    int fd = -1;
    Ownership own = Ownership::owned;
    bool source_let_go = false;
};

// Opens the destination of the direct route without emptying it, takes the
// exclusive lock on a regular file and only then empties it. Standard output
// and error are used as they are: at their position, never emptied or closed.
// `source` is the source's status: the destination is never that file.
Destination open_destination(const char* name, int source_lock, const struct stat& source);

// Whether the destination names the source's file: equal names, or two names
// of one existing file (a link, "./a.txt" beside "a.txt"). A destination that
// cannot be looked at counts as another file: the direct route looks at it
// again once it is open, and empties nothing that turns out to be the source.
bool same_file(const char* source_name, const char* dest_name, const struct stat& source);

// The descriptors the program was given by name.

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr and
// /dev/fd/N, /proc/self/fd/N; -1 for any other name.
int named_descriptor(std::string_view name);
// Notes which of the descriptors these names stand for are open. Called
// before the program opens anything.
void note_inherited(const char* source, const char* dest);
// Whether descriptor fd (3 or above) was named and open when the run began.
bool inherited(int fd);

} // namespace zebulo
