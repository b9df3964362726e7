#include "in_place.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include "pipeline.hpp"

namespace zebulo {

namespace {

// SIGINT, SIGTERM and SIGHUP during an in-place run. While the text goes into
// the work file, a signal removes the work file and ends the program by that
// signal. From the emptying of the source until it is whole and on the disk
// the signals are deferred; they are let through once the message (if any)
// is out. A signal that was ignored when the program started stays ignored.
// The name the work file is made by, its Xs replaced.
constexpr char work_pattern[] = "convXXXXXX";

namespace signals {

volatile std::sig_atomic_t remove_work = 0;
char work_name[sizeof work_pattern];
sigset_t caught;
bool installed = false;

extern "C" void on_signal(int sig) {
    if (remove_work) ::unlink(work_name);
    ::signal(sig, SIG_DFL);
    ::raise(sig); // delivered, by its default action, once the handler returns
}

void install() {
    if (installed) return;
    installed = true;
    sigemptyset(&caught);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        sigaddset(&caught, sig);
    }
    struct sigaction act {};
    act.sa_handler = on_signal;
    act.sa_mask = caught;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&caught, sig)) ::sigaction(sig, &act, nullptr);
}

void defer() {
    if (installed) ::sigprocmask(SIG_BLOCK, &caught, nullptr);
}

void let_through() {
    if (installed) ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

} // namespace signals

// The work file, in the current folder. Until it is kept or removed, a signal
// removes it, and so does its owner when it goes: the text in it is then
// incomplete or not needed, and the source untouched.
class WorkFile {
  public:
    // Makes the file with the signals deferred, so that a signal finds it
    // either not made yet or known by name.
    WorkFile() {
        std::memcpy(name_, work_pattern, sizeof name_);
        signals::install();
        signals::defer();
        fd_ = above_standard(::mkostemp(name_, O_CLOEXEC));
        if (fd_ >= 0) {
            std::memcpy(signals::work_name, name_, sizeof name_);
            signals::remove_work = 1;
        }
        signals::let_through();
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
    // whole text: it stays.
    void keep() {
        signals::remove_work = 0;
        pending_ = false;
    }
    // Removes it by name; false when it stays.
    bool remove() {
        keep();
        return ::unlink(name_) == 0;
    }

  private:
    char name_[sizeof work_pattern];
    int fd_ = -1;
    bool pending_ = true;
};

// The space that `more` bytes beyond the present end of the file need, asked
// for where the file system can reserve it without changing the file's size.
// False only when the file system says there is no room.
bool room_for(int fd, off_t size, off_t more) {
    if (more <= 0) return true;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, size, more) == 0) return true;
    return !(errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
}

// Second phase of the in-place route: the work file, complete and on the disk,
// is copied over the source through the source's own write descriptor; the
// work file is read through the descriptor it was made with. The work file is
// removed only once the source holds the whole text and is on the disk too.
Message copy_back(int work_fd, Fd& target, std::size_t block) {
    if (::ftruncate(target.get(), 0) != 0) return Message::write_error;
    if (::lseek(work_fd, 0, SEEK_SET) != 0) return Message::read_error;
    InputStream in(work_fd, block);
    OutputStream out(target.get(), Ownership::borrowed);
    Message m = copied(copy_rest(in, out));
    if (m != Message::none) return m;
    if (!out.sync() || !out.close() || !target.close()) return Message::write_error;
    return Message::none;
}

} // namespace

// The source is opened for writing (never emptied by the opening) before
// anything is made, locked against other runs from before its first read
// until it is whole and on the disk, and rewritten only through that
// descriptor, once its name is seen to still name the same file.
Message run_in_place(const Request& r, Source& src, std::size_t block) {
    struct stat read_st, write_st;
    if (::fstat(src.fd, &read_st) != 0) return Message::read_error;
    Fd target(open_file(r.source, O_WRONLY));
    if (target.get() < 0 || ::fstat(target.get(), &write_st) != 0 || !same_inode(read_st, write_st))
        return Message::write_error;
    take_lock(target.get(), LOCK_EX);

    InputStream in(src.fd, block);
    InputStream::Fill first = in.fill();
    Plan plan(r);
    if (r.auto_source) {
        std::optional<Plan> guessed = plan_from_whole(r, in, first);
        if (!guessed) return Message::read_error;
        plan = *guessed;
        first = reread(src, in);
    }
    if (first == InputStream::Fill::error) return Message::read_error;

    WorkFile work_file;
    if (work_file.fd() < 0) return Message::no_work_file;
    OutputStream work(work_file.fd(), Ownership::owned);
    Message m = Converter(plan, block).run(in, first, work);
    // The text must be whole on the disk before the source is emptied.
    if (m == Message::none && !work.sync()) m = Message::write_error;
    if (m != Message::none) return m;
    struct stat work_st, now;
    if (::fstat(work_file.fd(), &work_st) != 0) return Message::write_error;
    // Renamed away, with another file put in its place: that one is not ours.
    if (::stat(plan.source, &now) != 0 || !same_inode(now, write_st)) return Message::write_error;
    if (::fstat(target.get(), &write_st) != 0 ||
        !room_for(target.get(), write_st.st_size, work_st.st_size - write_st.st_size))
        return Message::write_error;

    signals::defer(); // let through by let_signals_through, after the message
    Fd work_in(work.release());
    if (work_in.get() < 0) return Message::write_error;
    m = copy_back(work_in.get(), target, block);
    if (m != Message::none) {
        work_file.keep();
        return m;
    }
    if (!work_in.close()) {
        work_file.keep();
        return Message::write_error;
    }
    return work_file.remove() ? Message::none : Message::work_file_stays;
}

void let_signals_through() {
    signals::let_through();
}

} // namespace zebulo
