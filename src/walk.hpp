// The walk of the runs over many files: the files and folders named on the
// command line, and everything below the folders, one entry at a time, as the
// folders are read (no list of the whole tree is made first).
//
// What the walk keeps to: a symbolic link named on the command line is
// followed, one met in a folder is not; a folder on another file system than
// the named folder it lies in is not entered; each folder is entered once (a
// loop of bind mounts ends); each file (device, inode) is given as a regular
// file once, later names of it as the same file; files that are not regular
// are never opened. Every folder is opened with openat and O_NOFOLLOW and
// checked to be the folder its name was seen as.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>

namespace zebulo::walk {

// A folder open for the walk (O_RDONLY | O_DIRECTORY), or the folder of a
// file named on the command line (O_PATH). Shared by the entries found in
// it, so that it stays open until the last of them is done with it.
class Folder {
  public:
    explicit Folder(int fd) : fd_(fd) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
    int fd() const { return fd_; }

  private:
    int fd_;
};
using FolderRef = std::shared_ptr<const Folder>;

enum class Kind {
    regular,     // a regular file, met for the first time: open it with open_entry()
    not_regular, // not opened: see `note`
    same_file,   // a regular file met before under the name `same_as`
    error,       // could not be looked at: `error` is the errno
};

struct Entry {
    std::string path; // for display: as named, and the names below it joined by "/"
    FolderRef folder; // the folder it lies in
    std::string name; // its name in that folder
    // As it was found: stat for a name given on the command line (a link
    // followed), lstat for an entry of a folder.
    struct stat st {};
    Kind kind = Kind::error;
    bool named = false;    // given on the command line
    int error = 0;         // Kind::error
    const char* note = ""; // Kind::not_regular: "symbolic link", "FIFO", "mount point"...
    std::string same_as;   // Kind::same_file: the path it was met under first

    int dir_fd() const { return folder->fd(); }
};

struct Options {
    // Entries that are left out without a word (the run's own work files,
    // which come and go while the walk reads their folder). Called with the
    // name in its folder and its lstat; may be empty.
    std::function<bool(const std::string& name, const struct stat& st)> ignore;
    // At most this many folders open at once on the path being walked; a
    // folder deeper than that is an error entry (EMFILE).
    int max_depth = 256;
};

// Walks the names in order, calling `visit` once per entry (a folder itself
// is not an entry, but one that cannot be read is, as an error). `visit`
// returns false to end the walk at once; walk() then returns false.
bool walk(std::span<const char* const> names, const std::function<bool(Entry&)>& visit,
          const Options& options = {});

// Opens a regular entry for reading (O_NOFOLLOW inside folders, O_NONBLOCK so
// that something else swapped in cannot make the open wait) and checks that it
// is still the regular file the walk saw. Gives the descriptor, or -1 with
// errno set; ESTALE where the name now names another file or no regular one.
int open_entry(const Entry& e, int flags = 0);

// Whether `e`'s name still names the file it was seen as (for a name given on
// the command line through a link, the file the link leads to).
bool still_there(const Entry& e);

} // namespace zebulo::walk
