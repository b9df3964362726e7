#include "in_place.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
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

// Whether another process changed the source since `before`: its size, or
// its modification or change time.
bool changed(const struct stat& before, const struct stat& now) {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_size != before.st_size || !same(now.st_mtim, before.st_mtim) ||
           !same(now.st_ctim, before.st_ctim);
}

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

// The source is opened for writing (never emptied by the opening) before
// anything is made, locked against other runs from before its first read
// until it is whole and on the disk, and rewritten only through that
// descriptor, once its name is seen to still name the same file.
Message run_in_place(const Request& r, Source& src, std::size_t block) {
    struct stat read_st, write_st;
    if (::fstat(src.fd, &read_st) != 0) return Message::read_error;
    // A device, or a file the kernel makes up: not through a work file.
    if (not_rewritable(src.fd)) return Message::write_error;
    Fd target(open_file(r.source, O_WRONLY));
    if (target.get() < 0 || ::fstat(target.get(), &write_st) != 0 || !same_inode(read_st, write_st))
        return Message::write_error;
    take_lock(target.get(), LOCK_EX);
    // The source as the read begins, with the lock held: a change by a writer
    // that takes no lock shows in its size or times.
    struct stat as_read;
    if (::fstat(target.get(), &as_read) != 0) return Message::read_error;

    InputStream in(src.fd, block);
    in.check_with(guards::act);
    if (!in.ready()) return Message::read_error;
    std::optional<Start> start = start_run(r, src, in, true);
    if (!start) return Message::read_error;
    auto [first, plan, refused] = *start;
    if (refused != Message::none) return refused; // nothing made, nothing emptied

    // Every buffer of the run is made before the work file: one that cannot
    // be had leaves nothing made and nothing emptied.
    Converter conv(plan, block);
    OutputStream work(-1);
    InputStream back(-1, block);
    OutputStream rewrite(-1, Ownership::borrowed);
    if (!conv.ready() || !work.ready() || !conv.prepare(work) || !back.ready() || !rewrite.ready())
        return Message::read_error;
    work.check_with(guards::act);

    WorkFile work_file;
    if (work_file.fd() < 0) return Message::no_work_file;
    work.attach(work_file.fd(), Ownership::owned);
    Message m = conv.run(in, first, work);
    // The text must be whole on the disk before the source is emptied.
    if (m == Message::none && !work.sync()) m = Message::write_error;
    if (m != Message::none) return m;
    struct stat work_st, now;
    if (::fstat(work_file.fd(), &work_st) != 0) return Message::write_error;
    // Renamed away, with another file put in its place: that one is not ours.
    if (::stat(plan.source, &now) != 0 || !same_inode(now, write_st)) return Message::write_error;
    if (::fstat(target.get(), &write_st) != 0 || !room_for(target.get(), write_st, work_st.st_size))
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
}

} // namespace zebulo
