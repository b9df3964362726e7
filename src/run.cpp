#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guess.hpp"
#include "quoted.hpp"

namespace zebulo {

namespace {

constexpr std::string_view usage_text =
    "zebulo (-h)|(plik_zrodlowy [-amigapl|-bez|-fidomzv|-isolatin|-latin2|-mac|-mzv|-win|-kwu] "
    "[-MIME] [plik_wynikowy] [-amigapl|-bez|-fidomzv|-isolatin|-latin2|-mac|-mzv|-win|-kwu] "
    "[-LF|-CR|-CRLF])\n";

constexpr std::string_view help_text =
    "\nZebulot 1.0 - program do konwersji pomiedzy standardami polskich liter.\n\n"
    "Wywolanie: zebulo plik_zrodlowy [-standard] [-MIME] [plik_wynikowy] [-standard] "
    "[-konieclinii]\n\n"
    "Dostepne standardy:\n"
    "-amigapl  - format AmigaPL stosowany na Amidze\n"
    "-bez      - bez polskich znakow\n"
    "-fidomzv  - FIDO Mazovia\n"
    "-isolatin - ISO Latin 2\n"
    "-latin2   - normalny Latin 2\n"
    "-mac      - standard Macintosha\n"
    "-mzv      - standard Mazovii\n"
    "-win      - standard uzywany w systemie Windows\n"
    "-kwu      - stary format Amigowy ks. Tombeli\n\n"
    "-MIME     - uproszczone dekodowanie MIME.\n"
    "            Kazdy ciag =XX zostaje zamieniony na znak o kodzie XX.\n\n"
    "Konwersja konca linii:\n"
    "-LF       - linia bedzie sie konczyc kodem 10 - Line Feed (UNIX,Amiga)\n"
    "-CR       - linia bedzie sie konczyc kodem 13 - Carriage Return (Macintosh)\n"
    "-CRLF     - linia bedzie zakonczona oboma kodami (PC)\n\n"
    "Dodatkowo:\n"
    "-utf8     - Unicode UTF-8\n"
    "-auto     - standard zrodlowy rozpoznany z tekstu;\n"
    "            samo \"zebulo plik -auto\" wypisuje jego nazwe.\n\n";

// The bad-arguments message, which the letter selection refuses a third
// standard with as well.
constexpr const char* zlearg = "Zle argumenty (napisz -h aby uzyskac pomoc).\n";

constexpr int min_args = 3; // the program name included
constexpr int max_args = 7;

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const Standard* find_standard(std::string_view arg) {
    for (const Standard& s : standards)
        if (equal_fold(arg, s.option)) return &s;
    return nullptr;
}

// --- Descriptors -------------------------------------------------------------

// The standard streams are used through the descriptors the program was
// given, never opened again by name: a name of these is the descriptor.
int standard_source(std::string_view name) {
    return name == "/dev/stdin" || name == "/dev/fd/0" || name == "/proc/self/fd/0" ? 0 : -1;
}

int standard_destination(std::string_view name) {
    if (name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1") return 1;
    if (name == "/dev/stderr" || name == "/dev/fd/2" || name == "/proc/self/fd/2") return 2;
    return -1;
}

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// No file the program opens may take the place of a standard stream that was
// closed when it started (a message would go into it): every descriptor is
// moved above 2.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int open_file(const char* path, int flags, mode_t mode = 0) {
    return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes it and tells whether the close succeeded.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Locks -------------------------------------------------------------------

// Advisory locks between runs of the program. Where the file system has no
// locks the run goes on without them.
enum class Locked { yes, busy, unsupported };

Locked take_lock(int fd, int operation) {
    for (;;) {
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

// --- Signals -----------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP during an in-place run. While the text goes into
// the work file, a signal removes the work file and ends the program by that
// signal. From the emptying of the source until it is whole and on the disk
// the signals wait; they are let through once the message (if any) is out.
// A signal that was ignored when the program started stays ignored.
namespace interrupts {

volatile std::sig_atomic_t remove_work = 0;
char work_name[16];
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

void hold() {
    if (installed) ::sigprocmask(SIG_BLOCK, &caught, nullptr);
}

void let_through() {
    if (installed) ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

} // namespace interrupts

// --- Routes ------------------------------------------------------------------

// What a copy without changes ended with, as a message.
Message copied(Copied c) {
    switch (c) {
    case Copied::done:
        return Message::none;
    case Copied::read_error:
        return Message::read_error;
    case Copied::write_error:
        return Message::write_error;
    }
    return Message::write_error;
}

// Where the source is read from: a file opened by name, or standard input.
struct Source {
    Fd own;      // opened by name
    int fd = -1; // what is read: own.get() or 0
    Fd lock;     // a private descriptor for the lock on standard input
    off_t start = 0;
    bool seekable = false;
};

// Opens the source for reading (a descriptor above 2) or takes standard
// input; false when it cannot be read.
bool open_source(const Settings& s, Source& src) {
    if (standard_source(s.source) == 0) {
        if (!is_open(0)) return false;
        src.fd = 0;
    } else {
        src.own.reset(open_file(s.source, O_RDONLY));
        if (src.own.get() < 0) return false;
        src.fd = src.own.get();
    }
    struct stat st;
    if (::fstat(src.fd, &st) != 0) return false;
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

// Opens the destination of the direct route without emptying it, takes the
// exclusive lock on a regular file and only then empties it. Standard output
// and error are used as they are: at their position, never emptied or closed.
// Returns the descriptor (-1 on failure) and whether the source lock was let
// go meanwhile.
struct Destination {
    int fd = -1;
    Ownership own = Ownership::owned;
    bool source_let_go = false;
};

Destination open_destination(const Settings& s, int source_lock, const struct stat& source) {
    Destination d;
    int standard = standard_destination(s.dest);
    if (standard >= 0) {
        if (is_open(standard)) d.fd = standard;
        d.own = Ownership::borrowed;
        return d;
    }
    Fd fd(open_file(s.dest, O_WRONLY | O_CREAT, 0666));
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

// Whether the destination names the source's file: equal names, or two names
// of one existing file (a link, "./a.txt" beside "a.txt"). A destination that
// cannot be looked at counts as another file: the direct route looks at it
// again once it is open, and empties nothing that turns out to be the source.
bool same_file(const Settings& s, const struct stat& source) {
    if (same_name(s.source, s.dest)) return true;
    struct stat dst;
    int standard = standard_destination(s.dest);
    if (standard >= 0) return ::fstat(standard, &dst) == 0 && same_inode(source, dst);
    return ::stat(s.dest, &dst) == 0 && same_inode(source, dst);
}

// --- -auto --------------------------------------------------------------------

// Feeds a guesser the text as the letter step sees it: the bytes as they come
// or, with -MIME, decoded (in a copy, a piece at a time; the source's own
// bytes are converted later).
class Looker {
  public:
    Looker(Guesser& g, bool mime) : g_(g), mime_(mime) {
        if (mime_) buf_ = allocate_buffer(piece + InputStream::max_give_back);
    }

    void look(const std::uint8_t* p, std::size_t n, bool at_end) {
        if (!mime_) return g_.count(p, n);
        do {
            std::size_t k = std::min(n, piece);
            std::memcpy(buf_.get() + kept_, p, k);
            p += k;
            n -= k;
            bool last = at_end && n == 0;
            Decoded d = decode_quoted(buf_.get(), kept_ + k, last);
            g_.count(buf_.get(), d.produced);
            kept_ = kept_ + k - d.consumed; // an undecided "=" and what follows it
            std::memmove(buf_.get(), buf_.get() + d.consumed, kept_);
        } while (n);
    }

  private:
    static constexpr std::size_t piece = 64 * 1024;
    Guesser& g_;
    bool mime_;
    Buffer buf_;
    std::size_t kept_ = 0;
};

// The run's settings with the source standard that -auto guessed; where it
// found no letter, no letter is changed.
Settings with_guess(const Settings& s, std::string_view guessed) {
    Settings r = s;
    r.auto_source = false;
    r.auto_dest = nullptr;
    r.letters = Selection();
    for (const Standard& from : standards)
        if (from.option == guessed && s.auto_dest) {
            r.letters.copy(from);
            r.letters.copy(*s.auto_dest);
        }
    return r;
}

// Reads `in` to its end, from the fill that stands in it, with the whole text
// deciding one guess; sets `guessed` to it. Gives the last fill: the end, or
// a read failure.
InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              std::string_view& guessed) {
    Guesser g(false);
    Looker looker(g, mime);
    for (;; fill = in.fill()) {
        if (fill == InputStream::Fill::error) return fill;
        bool end = fill == InputStream::Fill::end;
        looker.look(in.data(), in.size(), end);
        in.consume(in.size());
        if (end) break;
    }
    guessed = g.guess();
    return fill;
}

// Decides the standard of a source that can be read twice for -auto, from
// the first fill on: reads it to its end, then again from where it started.
// Gives the fill that the conversion starts with.
InputStream::Fill decide_whole(const Settings& s, Source& src, InputStream& in,
                               InputStream::Fill fill, Settings& resolved) {
    std::string_view guessed;
    if (look_to_end(s.mime, in, fill, guessed) == InputStream::Fill::error)
        return InputStream::Fill::error;
    resolved = with_guess(s, guessed);
    return reread(src, in);
}

// How many bytes of p[0, n) stand before the first byte above 127 of the
// text: a byte above 127 itself or, with -MIME, the "=" of an "=XX" whose
// first digit makes it one (8 to F).
std::size_t plain_prefix(const std::uint8_t* p, std::size_t n, bool mime) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 128) return i;
        if (mime && p[i] == '=' && i + 1 < n) {
            const std::uint8_t d = p[i + 1] | 0x20;
            if (d == '8' || d == '9' || (d >= 'a' && d <= 'f')) return i;
        }
    }
    return n;
}

// The same for a source that cannot be read twice. Until the first byte above
// 127 comes, what came is let through `conv` (whose letters are not converted
// yet: no standard changes such text) as it comes, but for a last "=" or "=X"
// under -MIME and a last CR under a line-end option, which wait for what
// follows. From that byte on the text is held in `in` (made with a block of
// auto_hold bytes) and looked at for at most auto_hold bytes, or less once
// the guess is certain. Gives the fill that the conversion goes on with; a
// failed write sets `m`.
InputStream::Fill hold(const Settings& s, InputStream& in, InputStream::Fill fill, Converter& conv,
                       OutputStream& out, Settings& resolved, Message& m) {
    Guesser g;
    Looker looker(g, s.mime);
    std::size_t seen = 0; // of what stands in `in`: looked at
    bool holding = false; // a byte above 127 came; from there on nothing is let through
    for (;;) {
        if (fill == InputStream::Fill::error) return fill;
        const bool end = fill == InputStream::Fill::end;
        if (!holding) {
            const std::size_t k = plain_prefix(in.data(), in.size(), s.mime);
            holding = k < in.size();
            looker.look(in.data() + seen, k - seen, end && !holding);
            seen = k;
            if (end && !holding) break;
            const std::size_t before = in.size();
            m = conv.pass(in, k, out);
            if (m != Message::none) return fill;
            seen -= before - in.size();
        }
        if (holding) {
            // Only the auto_hold bytes from the first byte above 127 on are
            // looked at (what was kept in front of it is at most two bytes).
            const std::size_t upto = std::min(in.size(), auto_hold + InputStream::max_give_back);
            const std::size_t take = upto > seen ? upto - seen : 0;
            looker.look(in.data() + seen, take, end && seen + take == in.size());
            seen += take;
            if (end || g.certain() || seen >= auto_hold) break;
        }
        fill = in.fill_more();
    }
    resolved = with_guess(s, g.guess());
    return fill;
}

// The direct route: the converted text goes straight into the destination.
Message run_direct(const Settings& given, Source& src, std::size_t block) {
    Settings s = given;
    struct stat st;
    if (::fstat(src.fd, &st) != 0) return Message::read_error;
    // A shared lock while the source is read, on a descriptor of the program's
    // own: one on standard input would be shared with the shell.
    int source_lock = -1;
    if (S_ISREG(st.st_mode)) {
        source_lock = src.fd;
        if (src.fd == 0) {
            src.lock.reset(open_file("/proc/self/fd/0", O_RDONLY));
            source_lock = src.lock.get();
        }
        if (source_lock >= 0 && take_lock(source_lock, LOCK_SH) == Locked::unsupported)
            source_lock = -1;
    }
    InputStream in(src.fd, given.auto_source && !src.seekable ? auto_hold : block);
    // The first block is read before anything is created, so that a source that
    // opens but cannot be read leaves no destination behind.
    InputStream::Fill first = in.fill();
    if (given.auto_source && src.seekable) first = decide_whole(given, src, in, first, s);
    if (first == InputStream::Fill::error) return Message::read_error;

    Destination d = open_destination(s, source_lock, st);
    if (d.fd < 0) return Message::write_error;
    OutputStream out(d.fd, d.own);
    if (d.source_let_go && src.seekable) first = reread(src, in);
    if (first == InputStream::Fill::error) return Message::read_error;

    if (given.auto_source && !src.seekable) {
        Converter conv(given, block); // no letters converted until the guess is made
        Message m = Message::none;
        first = hold(given, in, first, conv, out, s, m);
        if (m != Message::none) return m;
        if (first == InputStream::Fill::error) return Message::read_error;
        conv.use_letters(s.letters);
        m = conv.run(in, first, out);
        if (m != Message::none) return m;
        return out.close() ? Message::none : Message::write_error;
    }

    // Nothing to change: the kernel copies the file.
    if (!s.mime && s.conv == LineEnd::keep && s.letters.count() != 2) {
        Message m = copied(copy_rest(in, out));
        if (m != Message::none) return m;
        return out.close() ? Message::none : Message::write_error;
    }
    Message m = Converter(s, block).run(in, first, out);
    if (m != Message::none) return m;
    return out.close() ? Message::none : Message::write_error;
}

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

// The in-place route. The source is opened for writing (never emptied by the
// opening) before anything is made, locked against other runs from before its
// first read until it is whole and on the disk, and rewritten only through
// that descriptor, once its name is seen to still name the same file.
Message run_in_place(const Settings& given, Source& src, std::size_t block) {
    Settings s = given;
    struct stat read_st, write_st;
    if (::fstat(src.fd, &read_st) != 0) return Message::read_error;
    Fd target(open_file(s.source, O_WRONLY));
    if (target.get() < 0 || ::fstat(target.get(), &write_st) != 0 || !same_inode(read_st, write_st))
        return Message::write_error;
    take_lock(target.get(), LOCK_EX);

    InputStream in(src.fd, block);
    InputStream::Fill first = in.fill();
    if (given.auto_source) first = decide_whole(given, src, in, first, s);
    if (first == InputStream::Fill::error) return Message::read_error;

    interrupts::install();
    interrupts::hold();
    char work_name[] = "convXXXXXX";
    int w = above_standard(::mkostemp(work_name, O_CLOEXEC));
    if (w >= 0) {
        std::memcpy(interrupts::work_name, work_name, sizeof work_name);
        interrupts::remove_work = 1;
    }
    interrupts::let_through();
    if (w < 0) return Message::no_work_file;

    auto discard = [&](Message m) {
        // The work file is incomplete or not needed, and the source untouched.
        interrupts::remove_work = 0;
        ::unlink(work_name);
        return m;
    };
    OutputStream work(w, Ownership::owned);
    Message m = Converter(s, block).run(in, first, work);
    // The text must be whole on the disk before the source is emptied.
    if (m == Message::none && !work.sync()) m = Message::write_error;
    if (m != Message::none) return discard(m);
    struct stat work_st, now;
    if (::fstat(w, &work_st) != 0) return discard(Message::write_error);
    // Renamed away, with another file put in its place: that one is not ours.
    if (::stat(s.source, &now) != 0 || !same_inode(now, write_st))
        return discard(Message::write_error);
    if (::fstat(target.get(), &write_st) != 0 ||
        !room_for(target.get(), write_st.st_size, work_st.st_size - write_st.st_size))
        return discard(Message::write_error);

    interrupts::hold(); // let through by zebulo_main, after the message
    Fd work_in(work.release());
    if (work_in.get() < 0) return discard(Message::write_error);
    m = copy_back(work_in.get(), target, block);
    if (m != Message::none) {
        // From the emptying of the source on, the work file may hold the only
        // whole text: it stays.
        interrupts::remove_work = 0;
        return m;
    }
    if (!work_in.close()) {
        interrupts::remove_work = 0;
        return Message::write_error;
    }
    interrupts::remove_work = 0;
    if (::unlink(work_name) != 0) return Message::work_file_stays;
    return Message::none;
}
} // namespace

std::string_view message_text(Message m) {
    switch (m) {
    case Message::none:
        return {};
    case Message::usage:
        return usage_text;
    case Message::help:
        return help_text;
    case Message::too_few:
        return "Za malo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Message::too_many:
        return "Za duzo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Message::bad_arguments:
        return zlearg;
    case Message::read_error:
        return "Blad odczytu.\n";
    case Message::write_error:
        return "Blad zapisu.\n";
    case Message::no_work_file:
        return "Nie moge stworzyc pliku roboczego.\n";
    case Message::work_file_stays:
        return "Nie moge usunac pliku roboczego.\n";
    case Message::no_letters:
        return "Brak polskich liter.\n";
    }
    return {};
}

int exit_status(Message m) {
    switch (m) {
    case Message::none:
    case Message::usage:
    case Message::help:
        return 0;
    case Message::too_few:
    case Message::too_many:
    case Message::bad_arguments:
        return 2;
    case Message::no_letters:
        return 3;
    default:
        return 1;
    }
}

bool same_name(std::string_view a, std::string_view b) {
#ifdef ZEBULO_FOLD_NAME_CASE
    return equal_fold(a, b);
#else
    return a == b;
#endif
}

Parsed parse_arguments(int argc, const char* const* argv) {
    Parsed p;
    auto fail = [&p](Message m) {
        p.message = m;
        return p;
    };
    if (argc <= 1) return fail(Message::usage);
    if (argc == 2 && equal_fold(argv[1], "-h")) return fail(Message::help);
    if (argc < min_args) return fail(Message::too_few);
    if (argc > max_args) return fail(Message::too_many);

    Settings& s = p.settings;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-')) {
            if (!s.source) {
                s.source = argv[i];
            } else if (!s.dest) {
                s.dest = argv[i];
            } else {
                return fail(Message::bad_arguments);
            }
        } else if (equal_fold(arg, "-MIME")) {
            if (s.mime) return fail(Message::bad_arguments);
            s.mime = true;
        } else if (equal_fold(arg, "-LF")) {
            s.conv = LineEnd::lf;
        } else if (equal_fold(arg, "-CR")) {
            s.conv = LineEnd::cr;
        } else if (equal_fold(arg, "-CRLF")) {
            s.conv = LineEnd::crlf;
        } else if (equal_fold(arg, "-auto")) {
            // Only as the first standard named.
            if (s.auto_source || s.letters.count() != 0) return fail(Message::bad_arguments);
            s.auto_source = true;
        } else if (const Standard* st = find_standard(arg)) {
            if (s.auto_source) {
                if (s.auto_dest) return fail(Message::bad_arguments); // a third standard
                s.auto_dest = st;
            } else if (!s.letters.copy(*st)) {
                return fail(Message::bad_arguments);
            }
        } else {
            return fail(Message::bad_arguments);
        }
    }
    if (s.letters.count() == 1) return fail(Message::bad_arguments);
    if (!s.source) return fail(Message::bad_arguments);
    // The report names the source alone, with -MIME at most.
    if (s.report() && (s.dest || s.conv != LineEnd::keep)) return fail(Message::bad_arguments);
    if (!s.dest) s.dest = s.source;
    return p;
}

Converter::Converter(const Settings& s, std::size_t block)
    : block_(block ? block : 1), letters_(s.letters, block), mime_(s.mime), line_ends_(s.conv) {
    if (s.conv == LineEnd::crlf)
        scratch_ = allocate_buffer(2 * (block + InputStream::max_give_back));
}

Message Converter::piece(InputStream& in, std::size_t n, bool last, OutputStream& out) {
    std::uint8_t* p = in.data();
    if (mime_) {
        Decoded d = decode_quoted(p, n, last);
        in.consume(d.consumed); // what is left stays in front of what follows
        n = d.produced;
    } else {
        in.consume(n);
    }
    if (line_ends_.mode() != LineEnd::keep) {
        std::uint8_t* dst = line_ends_.mode() == LineEnd::crlf ? scratch_.get() : p;
        n = line_ends_.convert(p, n, dst);
        p = dst;
    }
    std::span<const std::uint8_t> put = letters_.apply(p, n, last);
    if (!put.empty() && !out.write_pages(put.data(), put.size())) return Message::write_error;
    return Message::none;
}

Message Converter::run(InputStream& in, InputStream::Fill fill, OutputStream& out) {
    for (;;) {
        if (fill == InputStream::Fill::error) return Message::read_error;
        const bool at_end = fill == InputStream::Fill::end;
        // A block at a time; more stands in `in` only where a source was held.
        do {
            const std::size_t n = std::min(in.size(), block_ + InputStream::max_give_back);
            const bool last = at_end && n == in.size();
            if (Message m = piece(in, n, last, out); m != Message::none) return m;
            if (last) return out.flush() ? Message::none : Message::write_error;
        } while (at_end || in.size() > InputStream::max_give_back);
        fill = in.fill();
    }
}

Message Converter::pass(InputStream& in, std::size_t n, OutputStream& out) {
    while (n) {
        const std::size_t before = in.size();
        const std::size_t k = std::min(n, block_ + InputStream::max_give_back);
        if (Message m = piece(in, k, false, out); m != Message::none) return m;
        const std::size_t used = before - in.size();
        if (used == 0) break; // an undecided "=": it waits for what follows
        n -= std::min(n, used);
    }
    return Message::none;
}

Message run_conversion(const Settings& s, std::size_t block) {
    bool standard_in = standard_source(s.source) == 0;
    bool in_place = !standard_in && same_name(s.source, s.dest);
    if (!standard_in) {
        // The name is looked at before it is opened: a FIFO would wait for a
        // writer, and neither it nor a socket can be rewritten in place.
        struct stat st;
        if (::stat(s.source, &st) == 0) {
            in_place = same_file(s, st);
            if (in_place && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
                return Message::write_error;
            // A device is not emptied by being opened for writing: no work
            // file is needed.
            if (S_ISCHR(st.st_mode)) in_place = false;
        }
    }
    Source src;
    if (!open_source(s, src)) return Message::read_error;
    if (standard_in || standard_destination(s.dest) >= 0) {
        // A standard stream is never rewritten in place.
        struct stat st;
        if (::fstat(src.fd, &st) != 0) return Message::read_error;
        // A terminal or a socket carries its input and its output apart.
        bool two_ways = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
        if (!two_ways && same_file(s, st)) return Message::write_error;
    }
    if (in_place) return run_in_place(s, src, block);
    return run_direct(s, src, block);
}

Message run_report(const Settings& s, std::string_view& guessed) {
    Source src;
    if (!open_source(s, src)) return Message::read_error;
    // The whole input decides, also on a pipe.
    InputStream in(src.fd, default_block);
    if (look_to_end(s.mime, in, in.fill(), guessed) == InputStream::Fill::error)
        return Message::read_error;
    return guessed.empty() ? Message::no_letters : Message::none;
}

int zebulo_main(int argc, const char* const* argv, int out_fd) {
    // A reader that went away is a failed write, answered like any other,
    // not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    Parsed p = parse_arguments(argc, argv);
    Message m = p.message;
    std::string_view guessed;
    if (m == Message::none)
        m = p.settings.report() ? run_report(p.settings, guessed) : run_conversion(p.settings);
    int status = exit_status(m);
    std::string_view text = message_text(m);
    bool written = true;
    if (!guessed.empty() && m == Message::none)
        written = write_all(out_fd, reinterpret_cast<const std::uint8_t*>(guessed.data()),
                            guessed.size()) &&
                  write_all(out_fd, reinterpret_cast<const std::uint8_t*>("\n"), 1);
    if (!written ||
        !write_all(out_fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        if (status == 0) status = 1;
    // A signal that came while the source was being rewritten ends the
    // program now, with the source whole and the message out.
    interrupts::let_through();
    return status;
}
} // namespace zebulo
