#include "batch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "auto_look.hpp"
#include "descriptors.hpp"
#include "guards.hpp"
#include "guess.hpp"
#include "in_place.hpp"
#include "listing.hpp"
#include "pipeline.hpp"
#include "text_check.hpp"
#include "walk.hpp"
#include "writer.hpp"

namespace zebulo {

namespace {

// A signal came: the file being converted is given up (its work file goes),
// and no new one is begun.
struct Stopped {};

void stop_on_signal() {
    if (guards::came()) throw Stopped{};
}

// While it lives, this thread takes no signal, nor do the threads it
// starts: the main thread takes them, and every other one sees them through
// guards::came().
class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
            sigdelset(&all, fault);
        ::pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

std::string reason(int err) {
    char buf[128];
    return ::strerror_r(err, buf, sizeof buf); // the GNU form: gives the text
}

// What became of one file.
enum class What {
    converted,
    lost, // converted, some character became '?'
    unchanged,
    no_letters,
    not_text,
    unsure,
    not_regular,
    same_file,
    output, // the run's own standard output or error
    error,
    stopped, // given up for a signal: left as it was
};

struct Outcome {
    std::string path;
    std::string standard; // the standard read; empty where none was
    What what = What::error;
    std::string detail; // the note, the other name, or the reason
    std::uint64_t bytes = 0;
};

// The run's own work files: the walk leaves them out. A work file is made and
// recorded under the lock, so that the walk, which looks under it too, never
// sees one that is not recorded yet.
class OwnFiles {
  public:
    template <typename Make> int make(Make m) {
        std::lock_guard<std::mutex> g(lock_);
        int fd = m();
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) files_.insert({st.st_dev, st.st_ino});
        return fd;
    }
    bool ours(const std::string& name, const struct stat& st, bool gone) {
        if (!work_name(name)) return false;
        if (gone) return true;
        std::lock_guard<std::mutex> g(lock_);
        return files_.count({st.st_dev, st.st_ino}) != 0;
    }
    // "NAME.convXXXXXX", or "convXXXXXX" in the current folder.
    static bool work_name(const std::string& name) {
        const std::size_t n = name.size();
        if (n < 10) return false;
        const std::string_view tail = std::string_view(name).substr(n - 10);
        return tail.starts_with("conv") && (n == 10 || name[n - 11] == '.');
    }

  private:
    std::mutex lock_;
    std::set<std::pair<dev_t, ino_t>> files_;
};

// A work file beside its source, "NAME.convXXXXXX", or where that name cannot
// be made there (too long, a folder the user may not write), "convXXXXXX" in
// the current folder. Until it is kept, it is removed when it goes.
class BatchWorkFile {
  public:
    BatchWorkFile(const walk::Entry& e, OwnFiles& own) {
        static thread_local std::minstd_rand random(
            static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()) ^
                                  static_cast<unsigned>(::getpid())));
        static constexpr char chars[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int where = 0; where < 2 && fd_ < 0; ++where) {
            dir_fd_ = where == 0 ? e.dir_fd() : AT_FDCWD;
            for (int attempt = 0; attempt < 100; ++attempt) {
                name_ = where == 0 ? e.name + ".conv" : std::string("conv");
                for (int k = 0; k < 6; ++k) name_ += chars[random() % (sizeof chars - 1)];
                fd_ = own.make([this] {
                    return above_standard(::openat(dir_fd_, name_.c_str(),
                                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                });
                if (fd_ >= 0 || errno != EEXIST) break;
            }
            if (fd_ < 0 && where == 0) err_ = errno;
        }
        if (fd_ >= 0) slot_ = guards::work_file_made(dir_fd_, name_.c_str());
    }
    BatchWorkFile(const BatchWorkFile&) = delete;
    BatchWorkFile& operator=(const BatchWorkFile&) = delete;
    ~BatchWorkFile() {
        if (slot_ >= 0) remove();
    }
    int fd() const { return fd_; }
    int error() const { return err_; }
    // The path for a message.
    std::string shown(const walk::Entry& e) const {
        if (dir_fd_ == AT_FDCWD) return name_;
        std::size_t slash = e.path.rfind('/');
        return (slash == std::string::npos || !e.folder ? std::string()
                                                        : e.path.substr(0, slash + 1)) +
               name_;
    }
    // From the emptying of the source on, it stays until removed by name.
    void keep() {
        guards::work_file_done(slot_);
        slot_ = -1;
    }
    bool remove() {
        keep();
        return ::unlinkat(dir_fd_, name_.c_str(), 0) == 0;
    }

  private:
    int dir_fd_ = AT_FDCWD;
    std::string name_;
    int fd_ = -1;
    int err_ = 0;
    int slot_ = -1;
};

// Whether the two descriptors hold the same bytes, from their starts.
bool same_bytes(int a, int b, off_t size) {
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (off_t at = 0; at < size;) {
        ssize_t n = ::pread(a, x.data(), x.size(), at);
        if (n <= 0) return false;
        ssize_t got = 0;
        while (got < n) {
            ssize_t k = ::pread(b, y.data() + got, static_cast<std::size_t>(n - got), at + got);
            if (k <= 0) return false;
            got += k;
        }
        if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) return false;
        at += n;
    }
    return true;
}

// A file converted into its work file, which is written but not yet on the
// disk: it waits for the flush that takes many such files at once, then for
// its copy-back.
struct Pending {
    walk::Entry entry;
    Outcome outcome;
    Fd source; // read descriptor, holding the lock
    Fd work;   // the work file's descriptor
    std::unique_ptr<BatchWorkFile> work_file;
    struct stat as_read {};
    off_t size = 0;
    bool lost = false;
};

class Run;

// The flushes of a batch: the converted files wait here; one syncfs puts all
// their work files on the disk, they are copied back, and one more syncfs puts
// all their sources on the disk before their work files go.
class Committer {
  public:
    Committer(Run& run, std::size_t cap) : run_(run), cap_(cap) {}
    void add(std::unique_ptr<Pending> p);
    // Flushes and copies back what is waiting.
    void commit();
    std::uint64_t flushes() const { return flushes_.load(); }

  private:
    void commit_round(std::vector<std::unique_ptr<Pending>>& round);
    bool sync_all(const std::vector<int>& fds, int& err);

    Run& run_;
    std::size_t cap_;
    std::mutex lock_; // the waiting list
    std::condition_variable room_;
    bool committing_ = false; // a round is being committed
    std::mutex round_;        // one round at a time
    std::vector<std::unique_ptr<Pending>> waiting_;
    std::atomic<std::uint64_t> flushes_ = 0;
};

// How the descriptors the run may open are shared out: folders on the path of
// the walk, workers (each holds a source, its work file and their folder),
// entries waiting for a worker (a folder each) and converted files waiting
// for their flush (a source, a work file and a folder each, in two rounds at
// most).
struct Budget {
    unsigned jobs = 1;
    std::size_t queue = workers_from; // entries waiting for a worker
    std::size_t pending = 64;         // files waiting for their flush
    int depth = 256;                  // folders open on the path

    explicit Budget(unsigned asked) {
        unsigned n = asked ? asked : std::thread::hardware_concurrency();
        jobs = n ? n : 1;
        long avail = 1 << 20;
        struct rlimit rl;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            avail = static_cast<long>(rl.rlim_cur) - 16; // the standard ones, the system's
        // Half of them for the folders: a deep tree is walked whole, with
        // fewer workers where it must.
        depth = static_cast<int>(std::clamp<long>(avail / 2, 1, 256));
        avail -= depth;
        jobs = static_cast<unsigned>(std::clamp<long>(avail / 12, 1, jobs));
        queue = std::max<std::size_t>(2 * jobs, workers_from);
        // Each worker, and each helper of a copy-back beside it (its source).
        avail -= 4 * static_cast<long>(jobs) + static_cast<long>(queue);
        // A round waiting beside the one being committed.
        pending = static_cast<std::size_t>(std::clamp<long>(avail / 6, 1, 64));
    }
};

class Run {
  public:
    Run(const Request& r, const Batch& b, int out_fd)
        : r_(r), b_(b), out_fd_(out_fd), budget_(b.jobs), jobs_(budget_.jobs),
          committer_(*this, budget_.pending) {
        struct stat st;
        if (::fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode)) outputs_.push_back(st);
        if (::fstat(2, &st) == 0 && S_ISREG(st.st_mode)) outputs_.push_back(st);
        progress_on_ = ::isatty(2) == 1;
    }

    int go();

    const Request& request() const { return r_; }
    const Batch& batch() const { return b_; }
    void report(Outcome o);
    Committer& committer() { return committer_; }
    unsigned jobs() const { return jobs_; }
    OwnFiles& own() { return own_; }

  private:
    bool visit(walk::Entry& e);
    void convert(walk::Entry& e);
    void worker();
    void start_workers();
    void print_ready();
    void write_line(const Outcome& o);
    int status() const;

    const Request& r_;
    const Batch& b_;
    int out_fd_;
    Budget budget_;
    unsigned jobs_ = 1;
    std::vector<struct stat> outputs_;
    OwnFiles own_;
    Committer committer_;

    std::mutex lock_;
    std::condition_variable work_ready_, room_;
    std::deque<walk::Entry> queue_;
    bool walk_done_ = false;
    std::vector<std::thread> workers_;
    std::size_t regular_found_ = 0;

    std::mutex report_lock_;
    std::condition_variable reported_;
    unsigned running_ = 0; // workers not yet done
    std::vector<Outcome> ready_;
    bool write_failed_ = false;
    std::size_t counts_[11] = {};
    std::uint64_t bytes_ = 0;

    // The progress line, on a terminal only (main thread).
    void progress();
    void clear_progress();
    bool progress_on_ = false;
    bool progress_shown_ = false;
    std::size_t found_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
};

// One file, up to its work file written: the outcome where it ends there, or
// the pending copy-back.
std::unique_ptr<Pending> convert_file(Run& run, walk::Entry& e, Outcome& out) {
    const Request& r = run.request();
    auto fail = [&out](const std::string& why) {
        out.what = What::error;
        out.detail = why;
        return nullptr;
    };
    auto p = std::make_unique<Pending>();
    Source src;
    src.own.reset(walk::open_entry(e));
    if (src.own.get() < 0) return fail(errno == ESTALE ? "replaced meanwhile" : reason(errno));
    src.fd = src.own.get();
    src.seekable = true;
    if (not_rewritable(src.fd)) return fail("a file the kernel makes: not rewritten");
    take_lock(src.fd, LOCK_EX);
    if (::fstat(src.fd, &p->as_read) != 0) return fail(reason(errno));
    out.bytes = static_cast<std::uint64_t>(p->as_read.st_size);

    InputStream in(src.fd, default_block);
    in.check_with(stop_on_signal);
    if (!in.ready()) return fail(reason(ENOMEM));
    InputStream::Fill first = in.fill();
    if (first == InputStream::Fill::error) return fail(reason(errno));
    Plan plan(r);
    if (!r.auto_source) out.standard = run.batch().from;
    // A source that is not text is left as it is, whether a standard was
    // named or -auto tells it: the check reads the whole text (after -MIME's
    // decoding), with the guess where -auto asks for one.
    Verdict v;
    TextCheck check;
    std::optional<Mixed> mixed;
    Dominant others;
    const bool guessing = r.auto_source;
    if (look_to_end(r.mime, in, first, guessing ? r.auto_dest : nullptr, v, &check,
                    guessing ? &mixed : nullptr,
                    guessing ? &others : nullptr) == InputStream::Fill::error)
        return fail(reason(errno));
    if (!check.text()) {
        const TextCheck::Finding f = check.first();
        char what[64];
        if (f.utf16)
            std::snprintf(what, sizeof what, "UTF-16");
        else
            std::snprintf(what, sizeof what, "byte %02X at %llu", f.value,
                          static_cast<unsigned long long>(f.offset));
        out.what = What::not_text;
        out.detail = what;
        return nullptr;
    }
    if (guessing) {
        // Too close to call (of the whole text, or of a mixed text's one-byte
        // lines): left as it is, the close candidates named.
        const Verdict& told = mixed ? mixed->verdict : v;
        if (mixed ? mixed->unsure : v.kind == Verdict::Kind::unsure) {
            for (std::size_t k = 0; k < told.count; ++k) {
                if (k) out.standard += ' ';
                out.standard += told.options[k]->option;
            }
            out.what = What::unsure;
            return nullptr;
        }
        std::string_view guessed = v.count ? v.options[0]->option : std::string_view();
        if (mixed) {
            guessed = mixed_word(*mixed);
            plan = with_mix(r, *mixed);
        } else {
            if (guessed.empty() && !r.mime && r.conv == LineEnd::keep) {
                out.what = What::no_letters;
                return nullptr;
            }
            if (guessed == r.auto_dest->option && !r.mime && r.conv == LineEnd::keep) {
                out.standard = guessed;
                out.what = What::unchanged;
                return nullptr;
            }
            plan = with_guess(r, guessed);
        }
        if (others.standard) {
            // Once more, for the paragraphs in other one-byte standards.
            first = reread(src, in);
            std::string_view word;
            if (first == InputStream::Fill::error ||
                look_again(r, in, first, others, mixed, word, &plan) == InputStream::Fill::error)
                return fail(reason(errno));
            if (!word.empty()) guessed = word;
        }
        out.standard = guessed;
    }
    first = reread(src, in);
    if (first == InputStream::Fill::error) return fail(reason(errno));

    Converter conv(plan, default_block);
    OutputStream work(-1);
    if (!conv.ready() || !work.ready() || !conv.prepare(work)) return fail(reason(ENOMEM));
    work.check_with(stop_on_signal);
    p->work_file = std::make_unique<BatchWorkFile>(e, run.own());
    if (p->work_file->fd() < 0)
        return fail("no work file: " +
                    reason(p->work_file->error() ? p->work_file->error() : errno));
    work.attach(p->work_file->fd(), Ownership::owned);
    Message m = conv.run(in, first, work);
    const int err = errno;
    if (m == Message::read_error) return fail("read: " + reason(err));
    if (m != Message::none) return fail("write: " + reason(err));
    p->work.reset(work.release());
    if (p->work.get() < 0) return fail("write: " + reason(errno));
    struct stat work_st;
    if (::fstat(p->work.get(), &work_st) != 0) return fail(reason(errno));
    p->size = work_st.st_size;
    p->lost = conv.outcome() == Message::characters_lost;
    if (p->size == p->as_read.st_size && same_bytes(src.fd, p->work.get(), p->size)) {
        out.what = r.auto_source && out.standard.empty() ? What::no_letters : What::unchanged;
        return nullptr; // the work file goes with p
    }
    p->source.reset(src.own.release());
    return p;
}

} // namespace

void Committer::add(std::unique_ptr<Pending> p) {
    std::vector<std::unique_ptr<Pending>> round;
    {
        std::unique_lock<std::mutex> g(lock_);
        // At most one round waiting beside the one being committed.
        room_.wait(g, [this] { return waiting_.size() < cap_ || !committing_; });
        waiting_.push_back(std::move(p));
        if (waiting_.size() < cap_ || committing_) return;
        committing_ = true;
        round.swap(waiting_);
    }
    commit_round(round);
    round.clear();
    {
        std::lock_guard<std::mutex> g(lock_);
        committing_ = false;
    }
    room_.notify_all();
}

void Committer::commit() {
    std::vector<std::unique_ptr<Pending>> round;
    {
        std::unique_lock<std::mutex> g(lock_);
        room_.wait(g, [this] { return !committing_; });
        round.swap(waiting_);
    }
    if (!round.empty()) commit_round(round);
}

// One syncfs for each file system the descriptors lie on.
bool Committer::sync_all(const std::vector<int>& fds, int& err) {
    std::vector<dev_t> done;
    for (int fd : fds) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            err = errno;
            return false;
        }
        if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
        done.push_back(st.st_dev);
        ++flushes_;
        if (::syncfs(fd) != 0) {
            err = errno;
            return false;
        }
    }
    return true;
}

void Committer::commit_round(std::vector<std::unique_ptr<Pending>>& round) {
    std::lock_guard<std::mutex> one_at_a_time(round_);
    const Batch& b = run_.batch();
    auto finish = [this](Pending& p, What what, const std::string& why = {}) {
        p.outcome.what = what;
        p.outcome.detail = why;
        run_.report(std::move(p.outcome));
    };
    // Every work file on the disk before any source is emptied.
    std::vector<int> fds;
    for (auto& p : round) fds.push_back(p->work.get());
    int err = 0;
    if (!sync_all(fds, err)) {
        for (auto& p : round) finish(*p, What::error, "write: " + reason(err));
        return; // the work files go, the sources stay as they were
    }
    // The copy-backs of a round run side by side, a few at a time.
    auto copy_back = [&b, &finish](Pending& p, InputStream& back, OutputStream& rewrite) -> bool {
        // A signal: no copy-back is begun, the source stays as it was.
        if (guards::came()) {
            finish(p, What::stopped);
            return false;
        }
        if (!back.ready() || !rewrite.ready()) {
            finish(p, What::error, reason(ENOMEM));
            return false;
        }
        if (!walk::still_there(p.entry)) {
            finish(p, What::error, "replaced meanwhile");
            return false;
        }
        Fd target(walk::open_entry(p.entry, O_WRONLY));
        if (target.get() < 0) {
            finish(p, What::error, errno == ESTALE ? "replaced meanwhile" : reason(errno));
            return false;
        }
        struct stat now;
        if (::fstat(target.get(), &now) != 0) {
            finish(p, What::error, reason(errno));
            return false;
        }
        if (!room_for(target.get(), now, p.size)) {
            finish(p, What::error, "no room");
            return false;
        }
        // Changed since the read began, by a writer that takes no lock: left
        // as that writer left it.
        if (changed(p.as_read, now)) {
            finish(p, What::error, "changed meanwhile");
            return false;
        }
        // From the emptying on, the work file may hold the only whole text.
        p.work_file->keep();
        const std::string kept = "; the converted text stays in " + p.work_file->shown(p.entry);
        if (::lseek(p.work.get(), 0, SEEK_SET) != 0) {
            finish(p, What::error, "read: " + reason(errno) + kept);
            return false;
        }
        if (::ftruncate(target.get(), 0) != 0) {
            finish(p, What::error, "write: " + reason(errno) + kept);
            return false;
        }
        reserve(target.get(), p.size);
        back.attach(p.work.get());
        rewrite.attach(target.get(), Ownership::borrowed);
        Copied c = copy_rest(back, rewrite);
        int copy_err = errno;
        bool flushed = c == Copied::done && rewrite.flush();
        if (c == Copied::done && !flushed) copy_err = errno;
        rewrite.close();
        if (c == Copied::read_error) {
            finish(p, What::error, "read: " + reason(copy_err) + kept);
            return false;
        }
        if (!flushed) {
            finish(p, What::error, "write: " + reason(copy_err) + kept);
            return false;
        }
        if (b.keep_time) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, p.as_read.st_mtim};
            if (::futimens(target.get(), times) != 0) {
                finish(p, What::error, "time: " + reason(errno));
                return false;
            }
        }
        if (!target.close()) {
            finish(p, What::error, "write: " + reason(errno) + kept);
            return false;
        }
        return true;
    };
    std::vector<char> done(round.size(), 0);
    std::atomic<std::size_t> next = 0;
    auto copier = [&]() {
        InputStream back(-1, default_block);
        OutputStream rewrite(-1, Ownership::borrowed);
        for (std::size_t k; (k = next++) < round.size();)
            done[k] = copy_back(*round[k], back, rewrite) ? 1 : 0;
    };
    const std::size_t helpers = std::min<std::size_t>(run_.jobs(), round.size()) - 1;
    std::vector<std::thread> threads;
    {
        BlockedSignals blocked;
        try {
            for (std::size_t k = 0; k < helpers; ++k) threads.emplace_back(copier);
        } catch (...) {
            // Fewer helpers: the rest is done here.
        }
    }
    copier();
    for (std::thread& t : threads) t.join();
    std::vector<Pending*> copied;
    for (std::size_t k = 0; k < round.size(); ++k)
        if (done[k]) copied.push_back(round[k].get());
    // Every source on the disk before its work file goes.
    fds.clear();
    for (Pending* p : copied) fds.push_back(p->source.get());
    if (!copied.empty() && !sync_all(fds, err)) {
        for (Pending* p : copied)
            finish(*p, What::error,
                   "write: " + reason(err) + "; the converted text stays in " +
                       p->work_file->shown(p->entry));
        return;
    }
    for (Pending* p : copied) {
        if (!p->work_file->remove()) {
            finish(*p, What::error, "the work file stays: " + p->work_file->shown(p->entry));
            continue;
        }
        finish(*p, p->lost ? What::lost : What::converted);
    }
}

void Run::report(Outcome o) {
    std::lock_guard<std::mutex> g(report_lock_);
    ++counts_[static_cast<int>(o.what)];
    if (o.what == What::converted || o.what == What::lost || o.what == What::unchanged ||
        o.what == What::no_letters)
        bytes_ += o.bytes;
    ready_.push_back(std::move(o));
    reported_.notify_all();
}

namespace {

const char* what_text(What w) {
    switch (w) {
    case What::converted:
        return "converted";
    case What::lost:
        return "characters lost";
    case What::unchanged:
        return "unchanged";
    case What::no_letters:
        return "no letters";
    case What::not_text:
        return "not text";
    case What::unsure:
        return "unsure";
    case What::not_regular:
        return "not a regular file";
    case What::same_file:
        return "same file as ";
    case What::output:
        return "the run's own output";
    case What::error:
        return "error: ";
    case What::stopped:
        return "stopped: left as it was";
    }
    return "";
}

} // namespace

void Run::write_line(const Outcome& o) {
    std::string line;
    const char sep = b_.null ? '\0' : '\t';
    std::string outcome = what_text(o.what);
    if (o.what == What::same_file)
        outcome += b_.null ? o.detail : escaped_name(o.detail);
    else if (o.what == What::error)
        outcome += o.detail;
    else if ((o.what == What::not_regular || o.what == What::not_text) && !o.detail.empty())
        outcome += " (" + o.detail + ")";
    const std::string standard = o.standard.empty() ? "-" : o.standard;
    if (b_.null) {
        line = standard + sep + outcome + sep + o.path + sep;
    } else {
        line = escaped_name(o.path) + sep + standard + sep + outcome + '\n';
    }
    if (!write_all(out_fd_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
        write_failed_ = true;
}

void Run::print_ready() {
    std::vector<Outcome> lines;
    {
        std::lock_guard<std::mutex> g(report_lock_);
        lines.swap(ready_);
    }
    if (!lines.empty()) clear_progress();
    for (const Outcome& o : lines) write_line(o);
    progress();
}

void Run::clear_progress() {
    if (!progress_shown_) return;
    static constexpr char clear[] = "\r\033[K";
    write_all(2, reinterpret_cast<const std::uint8_t*>(clear), sizeof clear - 1);
    progress_shown_ = false;
}

void Run::progress() {
    if (!progress_on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - drawn_ < std::chrono::milliseconds(200))
        return;
    drawn_ = now;
    std::size_t done = 0;
    std::uint64_t bytes;
    {
        std::lock_guard<std::mutex> g(report_lock_);
        for (std::size_t c : counts_) done += c;
        bytes = bytes_;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r%zu / %zu plikow, %.1f MiB, %.1f MiB/s\033[K", done,
                          found_, mib, mib / seconds);
    if (n > 0 && write_all(2, reinterpret_cast<const std::uint8_t*>(line),
                           std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)))
        progress_shown_ = true;
}

void Run::convert(walk::Entry& e) {
    Outcome o;
    o.path = e.path;
    try {
        std::unique_ptr<Pending> p = convert_file(*this, e, o);
        if (p) {
            p->entry = std::move(e);
            p->outcome = std::move(o);
            committer_.add(std::move(p));
            return;
        }
    } catch (const Stopped&) {
        o.what = What::stopped;
    } catch (...) {
        o.what = What::error;
        o.detail = reason(ENOMEM);
    }
    report(std::move(o));
}

void Run::worker() {
    struct Done {
        Run& run;
        ~Done() {
            std::lock_guard<std::mutex> g(run.report_lock_);
            --run.running_;
            run.reported_.notify_all();
        }
    } done{*this};
    for (;;) {
        walk::Entry e;
        {
            std::unique_lock<std::mutex> g(lock_);
            work_ready_.wait(g, [this] { return !queue_.empty() || walk_done_; });
            if (queue_.empty()) return;
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        room_.notify_one();
        // No new file once a signal came.
        if (guards::came()) continue;
        convert(e);
    }
}

void Run::start_workers() {
    // The workers take no signal: the main thread takes them, and every
    // worker sees them through guards::came().
    BlockedSignals blocked;
    try {
        for (unsigned k = 0; k < jobs_; ++k) {
            {
                std::lock_guard<std::mutex> g(report_lock_);
                ++running_;
            }
            try {
                workers_.emplace_back([this] { worker(); });
            } catch (...) {
                std::lock_guard<std::mutex> g(report_lock_);
                --running_;
                throw;
            }
        }
    } catch (...) {
        // Fewer threads than asked: those made do the work; with none, the
        // main thread does it.
    }
}

bool Run::visit(walk::Entry& e) {
    if (guards::came()) return false;
    ++found_;
    print_ready();
    Outcome o;
    o.path = e.path;
    switch (e.kind) {
    case walk::Kind::not_regular:
        o.what = What::not_regular;
        o.detail = e.note;
        report(std::move(o));
        return true;
    case walk::Kind::same_file:
        o.what = What::same_file;
        o.detail = e.same_as;
        report(std::move(o));
        return true;
    case walk::Kind::error:
        o.what = What::error;
        o.detail = e.error == ESTALE ? "replaced meanwhile" : reason(e.error);
        report(std::move(o));
        return true;
    case walk::Kind::regular:
        break;
    }
    for (const struct stat& st : outputs_)
        if (same_inode(st, e.st)) {
            o.what = What::output;
            report(std::move(o));
            return true;
        }
    ++regular_found_;
    if (jobs_ <= 1) {
        convert(e);
        return !guards::came();
    }
    const std::size_t room = budget_.queue;
    {
        std::unique_lock<std::mutex> g(lock_);
        while (queue_.size() >= room) {
            room_.wait_for(g, std::chrono::milliseconds(50));
            if (guards::came()) return false;
            g.unlock();
            print_ready();
            g.lock();
        }
        queue_.push_back(std::move(e));
    }
    work_ready_.notify_one();
    if (workers_.empty() && regular_found_ >= workers_from) start_workers();
    return true;
}

int Run::status() const {
    auto n = [this](What w) { return counts_[static_cast<int>(w)]; };
    if (n(What::error) || write_failed_) return 1;
    if (n(What::unsure)) return 6;
    if (n(What::lost)) return 4;
    return 0;
}

int Run::go() {
    walk::Options o;
    o.ignore = [this](const std::string& name, const struct stat* st) {
        static const struct stat none {};
        return own_.ours(name, st ? *st : none, st == nullptr);
    };
    o.max_depth = budget_.depth;
    // The guess's model (which the look at every file uses, for the check of
    // text at least) is made once, here, and shared by every worker's looks
    // for the whole run (the model goes when its last guesser goes).
    std::optional<Guesser> keeps_the_model;
    keeps_the_model.emplace(false);
    walk::walk(
        b_.names, [this](walk::Entry& e) { return visit(e); }, o);
    {
        std::lock_guard<std::mutex> g(lock_);
        walk_done_ = true;
    }
    work_ready_.notify_all();
    if (workers_.empty()) {
        // Fewer files than make workers worth their start.
        while (!queue_.empty() && !guards::came()) {
            walk::Entry e = std::move(queue_.front());
            queue_.pop_front();
            convert(e);
            print_ready();
        }
    }
    // The lines come out while the workers finish.
    {
        std::unique_lock<std::mutex> g(report_lock_);
        while (running_ > 0) {
            reported_.wait_for(g, std::chrono::milliseconds(100));
            g.unlock();
            print_ready();
            g.lock();
        }
    }
    for (std::thread& t : workers_) t.join();
    committer_.commit();
    print_ready();

    clear_progress();
    std::size_t files = 0;
    for (std::size_t c : counts_) files += c;
    auto n = [this](What w) { return counts_[static_cast<int>(w)]; };
    std::string summary =
        "Plikow: " + std::to_string(files) +
        ", przekonwertowanych: " + std::to_string(n(What::converted) + n(What::lost)) +
        ", bez zmian: " + std::to_string(n(What::unchanged) + n(What::no_letters)) +
        ", pominietych: " +
        std::to_string(n(What::not_text) + n(What::unsure) + n(What::not_regular) +
                       n(What::same_file) + n(What::output) + n(What::stopped)) +
        ", bledow: " + std::to_string(n(What::error)) + ".\n";
    write_all(2, reinterpret_cast<const std::uint8_t*>(summary.data()), summary.size());
    return status();
}

int run_files(const Request& r, const Batch& b, int out_fd) {
    guards::catch_ending_signals();
    guards::for_many_files();
    int status;
    {
        Run run(r, b, out_fd);
        status = run.go();
    }
    // A signal that came ends the program by it, now that the lines are out
    // and no work file of a file given up is left.
    guards::drop_work_files();
    guards::for_many_files(false);
    let_signals_through();
    return status;
}

} // namespace zebulo
