/*
 * Walks the given names and everything below the folders among them, passing an Entry to the visit
 * callback for each file, special file, repeat or error. A false answer from the callback travels
 * up through every level of the recursion and ends the walk, while an error is only reported and
 * the walk goes on if the callback agrees. Entries are looked up relative to the open descriptor
 * of their folder, and a folder's identity is checked again after it is opened. open_entry and
 * still_there later use the status stored in an Entry to tell whether its name still leads to the
 * same file.
 */
#include "walk.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "descriptors.hpp"

namespace zebulo::walk {

Folder::~Folder() {
    if (fd_ >= 0 && fd_ != AT_FDCWD) ::close(fd_);
}

namespace {

// Device and inode together identify a file, since inode numbers repeat across file systems. The
// ordering serves the set of folders, the equality the map of files.
struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 1000003u ^
                                          static_cast<std::uint64_t>(k.dev));
    }
};

Key key(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

const char* kind_note(mode_t mode) {
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    return "not a regular file";
}

// "a" and "b" give "a/b", "/" and "b" give "/b", and an empty folder gives just "b".
std::string joined(const std::string& folder, const char* name) {
    std::string p = folder;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

class Walker {
  public:
    Walker(const std::function<bool(Entry&)>& visit, const Options& o) : visit_(visit), o_(o) {}

    // stat follows symbolic links here, so a link named by the caller is walked or visited as its
    // target; links met inside folders are not followed.
    bool named(const char* name) {
        Entry e;
        e.path = name;
        e.named = true;
        if (::stat(name, &e.st) != 0) return error(e, errno);
        if (S_ISDIR(e.st.st_mode)) {
            int fd = open_file(name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
            if (fd < 0) return error(e, errno);
            auto folder = std::make_shared<const Folder>(fd);
            struct stat now;
            if (::fstat(fd, &now) != 0) return error(e, errno);
            // The name may lead elsewhere by the time it is opened, so the descriptor must show
            // the identity that stat saw.
            if (key(now) != key(e.st)) return error(e, ESTALE);
            return folder_entries(folder, e.path, now, e.st.st_dev, 1);
        }
        // The file's folder, for the work file beside it and for its name.
        std::string_view n = name;
        // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
        std::size_t slash = n.find_last_of('/');
        std::string dir = slash == std::string_view::npos ? std::string(".")
                          : slash == 0                    ? std::string("/")
                                                          : std::string(n.substr(0, slash));
        e.name =
            slash == std::string_view::npos ? std::string(n) : std::string(n.substr(slash + 1));
        // O_PATH needs no read permission on the folder, and its descriptor still serves for
        // openat and fstatat.
        int fd = open_file(dir.c_str(), O_PATH | O_DIRECTORY);
        if (fd < 0) return error(e, errno);
        e.folder = std::make_shared<const Folder>(fd);
        return file(e);
    }

  private:
    bool error(Entry& e, int err) {
        e.kind = Kind::error;
        e.error = err;
        return visit_(e);
    }

    // A regular file or something else, its status known.
    bool file(Entry& e) {
        if (!S_ISREG(e.st.st_mode)) {
            e.kind = Kind::not_regular;
            e.note = kind_note(e.st.st_mode);
            return visit_(e);
        }
        // try_emplace keeps the path stored first, so of two hard links x and y met in that order,
        // x is regular and y is same_file with same_as x.
        auto [at, fresh] = files_.try_emplace(key(e.st), e.path);
        if (!fresh) {
            e.kind = Kind::same_file;
            e.same_as = at->second;
        } else {
            e.kind = Kind::regular;
        }
        return visit_(e);
    }

    // Reads the folder open as `folder` (whose status is `st`) to its end.
    bool folder_entries(const FolderRef& folder, const std::string& path, const struct stat& st,
                        dev_t root_dev, int depth) {
        // The folder is recorded before it is read, so a cycle ends when it comes back here.
        if (!folders_.insert(key(st)).second) {
            // Met before (a bind mount of a folder above, or named twice).
            Entry e;
            e.path = path;
            e.folder = folder;
            e.st = st;
            e.kind = Kind::not_regular;
            e.note = "folder met before";
            return visit_(e);
        }
        // Each level of the recursion has its own buffer, so the name pointing into it stays valid
        // while a subfolder is read.
        std::vector<char> buf(16 * 1024);
        for (;;) {
            long got = ::syscall(SYS_getdents64, folder->fd(), buf.data(), buf.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                Entry e;
                e.path = path;
                e.folder = folder;
                e.st = st;
                return error(e, errno);
            }
            if (got == 0) return true;
            for (long off = 0; off < got;) {
                // struct linux_dirent64: ino, off, reclen, type, name.
                const char* rec = buf.data() + off;
                unsigned short reclen;
                // The length follows two 8-byte fields, at offset 16; with its 2 bytes and 1 byte
                // of type, the name starts at 19.
                std::memcpy(&reclen, rec + 16, sizeof reclen);
                const char* name = rec + 19;
                off += reclen;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (!folder_entry(folder, path, name, root_dev, depth)) return false;
            }
        }
    }

    bool folder_entry(const FolderRef& folder, const std::string& path, const char* name,
                      dev_t root_dev, int depth) {
        Entry e;
        e.path = joined(path, name);
        e.folder = folder;
        e.name = name;
        if (::fstatat(folder->fd(), name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Saved first because the ignore callback may change errno.
            const int err = errno;
            // Gone between the reading of the folder and the look at it: a work
            // file of the run, or something another process removed.
            if (o_.ignore && o_.ignore(e.name, e.st)) return true;
            return error(e, err);
        }
        // Asked before the folder test, so an ignored folder is skipped with all its contents.
        if (o_.ignore && o_.ignore(e.name, e.st)) return true;
        if (!S_ISDIR(e.st.st_mode)) return file(e);
        if (e.st.st_dev != root_dev) {
            e.kind = Kind::not_regular;
            e.note = "mount point";
            return visit_(e);
        }
        // A named folder is depth 1 and every level holds a descriptor open. With max_depth 2, its
        // subfolders are read and theirs are reported as EMFILE.
        if (depth >= o_.max_depth) return error(e, EMFILE);
        int fd = above_standard(::openat(
            folder->fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd < 0) return error(e, errno);
        auto inner = std::make_shared<const Folder>(fd);
        struct stat now;
        if (::fstat(fd, &now) != 0) return error(e, errno);
        if (key(now) != key(e.st)) return error(e, ESTALE);
        return folder_entries(inner, e.path, now, root_dev, depth + 1);
    }

    const std::function<bool(Entry&)>& visit_;
    const Options& o_;
    std::set<Key> folders_;
    std::unordered_map<Key, std::string, KeyHash> files_;
};

} // namespace

bool walk(std::span<const char* const> names, const std::function<bool(Entry&)>& visit,
          const Options& options) {
    // One Walker serves all the names, so repeats are noticed across them too.
    Walker w(visit, options);
    for (const char* name : names)
        if (!w.named(name)) return false;
    return true;
}

int open_entry(const Entry& e, int flags) {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name.
    int how = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags;
    if (!e.named) how |= O_NOFOLLOW;
    int fd = above_standard(::openat(e.dir_fd(), e.name.c_str(), how));
    if (fd < 0) {
        if (errno == ELOOP) errno = ESTALE; // a link put in its place
        return -1;
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || key(now) != key(e.st)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = ESTALE;
        return -1;
    }
    // Regular files do not wait; the flag goes so that nothing reads it later.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Compares identity only: a file rewritten in place still counts as there, and any failure of
// fstatat counts as gone.
bool still_there(const Entry& e) {
    struct stat now;
    if (::fstatat(e.dir_fd(), e.name.c_str(), &now, e.named ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return key(now) == key(e.st);
}

} // namespace zebulo::walk
