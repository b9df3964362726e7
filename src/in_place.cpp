#include "in_place.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "auto_look.hpp"
#include "guards.hpp"
#include "pipeline.hpp"

namespace zebulo {

namespace {

// The name the work file is made by, its Xs replaced.
constexpr char work_pattern[] = "convXXXXXX";

// The work file, in the current folder. Until it is kept or removed, a signal
// that ends the program removes it (guards::act), and so does its owner when
// it goes: the text in it is then incomplete or not needed, and the source
// untouched.
class WorkFile {
  public:
    // Makes the file with the signals held, so that a signal finds it either
    // not made yet or known by name.
    WorkFile() {
        std::memcpy(name_, work_pattern, sizeof name_);
        guards::catch_ending_signals();
        guards::hold();
        fd_ = above_standard(::mkostemp(name_, O_CLOEXEC));
        if (fd_ >= 0) guards::work_file(name_);
        guards::let_through();
        guards::act();
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile() {
        if (pending_ && fd_ >= 0) remove();
    }

    // The descriptor it was made with (-1: it could not be made); the caller
    // owns it.
    int fd() const { return fd_; }
    // From the emptying of the source on, the work file may hold the only
    // whole text: it stays, whatever happens (its owner going, a signal, the
    // last guard of the program), until it is removed by name.
    void keep() {
        guards::keep_work_file();
        pending_ = false;
    }
    // Removes it by name; false when it stays.
    bool remove() {
        keep();
        return ::unlink(name_) == 0;
    }

  private:
    static_assert(sizeof work_pattern <= 16, "guards keep a work file name of 15 characters");
    char name_[sizeof work_pattern];
    int fd_ = -1;
    bool pending_ = true;
};

// Second phase of the in-place route: the work file, complete and on the disk,
// is copied over the source through the source's own write descriptor; the
// work file is read through the descriptor it was made with (`in`), and the
// source written through `out` on `target`, both streams made before the work
// file was. The source is emptied and written again from its start, so that
// at every moment it is a beginning of the work file; right after the
// emptying the blocks of its new length (`size`) are reserved. From the
// emptying on the work file is kept: it may hold the only whole text. It is
// removed by the caller, only once the source holds the whole text and is on
// the disk too.
Message copy_back(InputStream& in, OutputStream& out, Fd& target, off_t size, WorkFile& work_file) {
    if (::lseek(in.fd(), 0, SEEK_SET) != 0) return Message::read_error;
    work_file.keep();
    if (::ftruncate(target.get(), 0) != 0) return Message::write_error;
    // Where it cannot be had, the space was at least checked; a write that
    // then finds none fails like any other.
    reserve(target.get(), size);
    Message m = copied(copy_rest(in, out));
    if (m != Message::none) return m;
    if (!out.sync() || !out.close() || !target.close()) return Message::write_error;
    return Message::none;
}

} // namespace

bool changed(const struct stat& before, const struct stat& now) {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_size != before.st_size || !same(now.st_mtim, before.st_mtim) ||
           !same(now.st_ctim, before.st_ctim);
}

namespace {

constexpr long configfs_magic = 0x62656570; // not in every linux/magic.h

bool kernel_file_system(const struct statfs& fs) {
    for (long magic :
         {long(PROC_SUPER_MAGIC), long(SYSFS_MAGIC), long(DEBUGFS_MAGIC), long(TRACEFS_MAGIC),
          long(SECURITYFS_MAGIC), configfs_magic, long(CGROUP_SUPER_MAGIC),
          long(CGROUP2_SUPER_MAGIC), long(EFIVARFS_MAGIC), long(BPF_FS_MAGIC)})
        if (static_cast<std::uint32_t>(fs.f_type) == static_cast<std::uint32_t>(magic)) return true;
    return false;
}

} // namespace

bool not_rewritable(const char* path, const struct stat& st) {
    if (S_ISBLK(st.st_mode)) return true;
    struct statfs fs;
    return ::statfs(path, &fs) == 0 && kernel_file_system(fs);
}

bool not_rewritable(int fd) {
    struct stat st;
    struct statfs fs;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) return true;
    return ::fstatfs(fd, &fs) == 0 && kernel_file_system(fs);
}

bool room_for(int fd, const struct stat& st, off_t new_size) {
    if (new_size <= st.st_size) return true;
    // Asked of the file system, so that nothing of the source changes before
    // it is emptied: the blocks free to this user and those the emptied
    // source gives back must hold the new text and the file system's own
    // blocks that map it (about 1 in 200 on ext2, less elsewhere).
    struct statvfs v;
    if (::fstatvfs(fd, &v) != 0 || v.f_frsize == 0) return true;
    const std::uint64_t block = v.f_frsize;
    const std::uint64_t needed = (static_cast<std::uint64_t>(new_size) + block - 1) / block;
    const std::uint64_t given_back = static_cast<std::uint64_t>(st.st_blocks) * 512 / block;
    const std::uint64_t margin = needed / 200 + 2;
    return needed + margin <= static_cast<std::uint64_t>(v.f_bavail) + given_back;
}

bool reserve(int fd, off_t size) {
    if (size <= 0) return true;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
        if (errno != EINTR) return false;
    }
}

namespace {

// The source opened for writing by its name, never emptied by the opening;
// -1 where it cannot be, or where the name no longer names the file read (`st`).
// A FIFO or a terminal put in its place meanwhile neither holds the opening up
// nor becomes the controlling terminal.
int open_for_rewriting(const char* name, const struct stat& st) {
    Fd fd(open_file(name, O_WRONLY | O_NONBLOCK | O_NOCTTY));
    struct stat now;
    if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0 || !same_inode(st, now)) return -1;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

// Locks the source against other runs through the descriptor it is read by,
// so that a text that comes out unchanged never has it opened for writing.
// Where the file system gives an exclusive lock only to a descriptor open for
// writing (NFS, which lays these locks on byte ranges: EBADF), the source is
// opened for writing now, as `target`, and locked through that. False where
// it is needed and cannot be opened.
bool lock_source(const char* name, int fd, const struct stat& st, Fd& target, bool& writing) {
    // take_lock leaves the errno of the refusal.
    if (take_lock(fd, LOCK_EX) != Locked::unsupported || errno != EBADF) return true;
    target.reset();
    target.reset(open_for_rewriting(name, st));
    if (target.get() < 0) return false;
    writing = true;
    take_lock(target.get(), LOCK_EX);
    return true;
}

} // namespace

// Whether the source may be written is asked before anything is made; it is
// locked against other runs from before its first read until it is whole and
// on the disk. What is written to the work file is compared with the source
// as it goes, and held back as long as it is the same: where the whole text
// comes out the same, the source is never opened for writing and the work
// file is removed, empty and never flushed.
// Else the source is opened for writing once the text is whole, and rewritten
// only through that descriptor, once its name is seen to still name the file
// read.
Message run_in_place(const Request& r, Source& src, std::size_t block, bool* untouched) {
    if (untouched) *untouched = false;
    struct stat read_st;
    if (::fstat(src.fd, &read_st) != 0) return Message::read_error;
    // A device, or a file the kernel makes up: not through a work file.
    if (not_rewritable(src.fd)) return Message::write_error;
    if (::faccessat(AT_FDCWD, r.source, W_OK, AT_EACCESS) != 0) return Message::write_error;
    // The place of the descriptor the source will be written through is held
    // from the start, by one of no file until the source is opened for
    // writing: a run that is short of descriptors ends before anything is
    // made, as it would with the source opened for writing at once.
    Fd target(above_standard(::eventfd(0, EFD_CLOEXEC)));
    bool writing = false; // target is open for writing
    if (target.get() < 0 || !lock_source(r.source, src.fd, read_st, target, writing))
        return Message::write_error;
    // The source as the read begins, with the lock held: a change by a writer
    // that takes no lock shows in its size or times.
    struct stat as_read;
    if (::fstat(src.fd, &as_read) != 0) return Message::read_error;

    InputStream in(src.fd, block);
    in.check_with(guards::act);
    if (!in.ready()) return Message::read_error;
    std::optional<Start> start = start_run(r, src, in, true);
    if (!start) return Message::read_error;
    if (start->outcome != Message::none) return start->outcome; // before the work file is made
    auto [first, plan, outcome] = *start;

    // Every buffer of the run is made before the work file: one that cannot
    // be had leaves nothing made and nothing emptied.
    Converter conv(plan, block);
    OutputStream work(-1);
    InputStream back(-1, block);
    OutputStream rewrite(-1, Ownership::borrowed);
    SameAsFile same(src.fd);
    if (!conv.ready() || !work.ready() || !conv.prepare(work) || !back.ready() ||
        !rewrite.ready() || !same.ready())
        return Message::read_error;
    work.check_with(guards::act);
    work.compare_with(&same);

    WorkFile work_file;
    if (work_file.fd() < 0) return Message::no_work_file;
    work.attach(work_file.fd(), Ownership::owned);
    Message m = conv.run(in, first, work);
    if (m != Message::none) return m;
    const bool unchanged = same.same(as_read.st_size);
    // A text to be copied back must be whole on the disk before the source is
    // emptied: what the comparison held back goes in first.
    if (!unchanged && (!work.write_held() || !work.sync())) return Message::write_error;
    struct stat work_st, now;
    if (::fstat(work_file.fd(), &work_st) != 0) return Message::write_error;
    // Renamed away, with another file put in its place: that one is not ours.
    if (::stat(plan.source, &now) != 0 || !same_inode(now, read_st)) return Message::write_error;
    if (unchanged) {
        // Changed since the read began: left as that writer left it.
        if (::fstat(src.fd, &now) != 0 || changed(as_read, now) || !work.close())
            return Message::write_error;
        if (!work_file.remove()) return Message::work_file_stays;
        if (untouched) *untouched = true;
        return conv.outcome();
    }
    if (!writing) {
        target.reset(); // its place is for the one opened now
        target.reset(open_for_rewriting(plan.source, read_st));
    }
    struct stat write_st;
    if (target.get() < 0 || ::fstat(target.get(), &write_st) != 0 ||
        !room_for(target.get(), write_st, work_st.st_size))
        return Message::write_error;

    guards::hold(); // let through by let_signals_through, after the message
    if (guards::came()) {
        // It came while the text was put on the disk: the source stays as it was.
        guards::let_through();
        guards::act();
    }
    // Changed since the read began (text appended, or written over, by a
    // writer that takes no lock): left as that writer left it.
    if (::fstat(target.get(), &now) != 0 || changed(as_read, now)) return Message::write_error;
    Fd work_in(work.release());
    if (work_in.get() < 0) return Message::write_error;
    back.attach(work_in.get());
    rewrite.attach(target.get(), Ownership::borrowed);
    m = copy_back(back, rewrite, target, work_st.st_size, work_file);
    if (m != Message::none) return m;
    if (!work_in.close()) return Message::write_error;
    // Characters lost are lost in the source too: the status says so.
    return work_file.remove() ? conv.outcome() : Message::work_file_stays;
}

void let_signals_through() {
    guards::let_through();
    guards::act();
    // One that comes from here on ends the program by its default action;
    // one recorded meanwhile by this act().
    guards::stop_catching();
    guards::act();
}

} // namespace zebulo
