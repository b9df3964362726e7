#include "run.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    "-utf8     - Unicode UTF-8\n\n";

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

bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t put = ::write(fd, s.data(), s.size());
        if (put > 0) {
            s.remove_prefix(static_cast<std::size_t>(put));
        } else if (!(put < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Source and destination are one file: equal names, or two names of one
// existing file (a link, "./a.txt" beside "a.txt").
// When the system cannot tell, they are taken for one file: the route through
// the work file gives the right text either way, while the direct route would
// empty the source if they were one.
bool same_file(const Settings& s, int source_fd) {
    if (same_name(s.source, s.dest)) return true;
    struct stat src, dst;
    if (::fstat(source_fd, &src) != 0) return true;
    if (::stat(s.dest, &dst) != 0) {
        // No such file, or one the destination cannot be opened as either.
        return !(errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP ||
                 errno == ENAMETOOLONG);
    }
    // A terminal or another character device named twice (/dev/stdin and
    // /dev/stdout on one terminal) is not emptied by being opened for writing:
    // it needs no work file.
    if (S_ISCHR(src.st_mode)) return false;
    return src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Second phase of the in-place route: the work file, complete and on the disk,
// is copied over the source, which keeps its own directory entry. The work file
// is removed only once the source holds the whole text and is on the disk too.
Message copy_back(OutputStream& work, const char* work_name, const Settings& s, std::size_t block) {
    if (::lseek(work.fd(), 0, SEEK_SET) != 0) return Message::read_error;
    InputStream in(work.fd(), block);
    int d = ::open(s.dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d < 0) return Message::write_error;
    OutputStream out(d);
    Message m = Converter(Settings{}, block).run(in, in.fill(), out);
    if (m != Message::none) return m;
    if (!out.sync() || !out.close() || !work.close()) return Message::write_error;
    if (::unlink(work_name) != 0) return Message::work_file_stays;
    return Message::none;
}

Message run_in_place(InputStream& in, InputStream::Fill first, const Settings& s,
                     std::size_t block) {
    char work_name[] = "convXXXXXX";
    int w = ::mkostemp(work_name, O_CLOEXEC);
    if (w < 0) return Message::no_work_file;
    OutputStream work(w);
    Message m = Converter(s, block).run(in, first, work);
    // The text must be whole on the disk before the source is emptied.
    if (m == Message::none && !work.sync()) m = Message::write_error;
    if (m != Message::none) {
        // The work file is incomplete and the source untouched: nothing to keep.
        work.close();
        ::unlink(work_name);
        return m;
    }
    return copy_back(work, work_name, s, block);
}

} // namespace

const char* const zlearg = "Zle argumenty (napisz -h aby uzyskac pomoc).\n";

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
        } else if (const Standard* st = find_standard(arg)) {
            if (!s.letters.copy(*st)) return fail(Message::bad_arguments);
        } else {
            return fail(Message::bad_arguments);
        }
    }
    if (s.letters.count() == 1) return fail(Message::bad_arguments);
    if (!s.source) return fail(Message::bad_arguments);
    if (!s.dest) s.dest = s.source;
    return p;
}

Converter::Converter(const Settings& s, std::size_t block)
    : letters_(s.letters, block), mime_(s.mime), line_ends_(s.conv) {
    if (s.conv == LineEnd::crlf)
        scratch_ = allocate_buffer(2 * (block + InputStream::max_give_back));
}

Message Converter::run(InputStream& in, InputStream::Fill fill, OutputStream& out) {
    for (;;) {
        if (fill == InputStream::Fill::error) return Message::read_error;
        bool at_end = fill == InputStream::Fill::end;
        std::uint8_t* p = in.data();
        std::size_t n = in.size();
        if (mime_) {
            Decoded d = decode_quoted(p, n, at_end);
            in.consume(d.consumed); // what is left stays in front of the next block
            n = d.produced;
        } else {
            in.consume(n);
        }
        if (line_ends_.mode() != LineEnd::keep) {
            std::uint8_t* dst = line_ends_.mode() == LineEnd::crlf ? scratch_.get() : p;
            n = line_ends_.convert(p, n, dst);
            p = dst;
        }
        std::span<const std::uint8_t> put = letters_.apply(p, n, at_end);
        if (!put.empty() && !out.write_pages(put.data(), put.size())) return Message::write_error;
        if (at_end) return out.flush() ? Message::none : Message::write_error;
        fill = in.fill();
    }
}

Message run_conversion(const Settings& s, std::size_t block) {
    Fd src(::open(s.source, O_RDONLY | O_CLOEXEC));
    if (src.get() < 0) return Message::read_error;
    InputStream in(src.get(), block);
    // The first block is read before anything is created, so that a source that
    // opens but cannot be read (a folder) leaves no destination behind.
    InputStream::Fill first = in.fill();
    if (first == InputStream::Fill::error) return Message::read_error;

    if (same_file(s, src.get())) return run_in_place(in, first, s, block);

    int d = ::open(s.dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d < 0) return Message::write_error;
    OutputStream out(d);
    // Nothing to change: the kernel copies the file.
    if (!s.mime && s.conv == LineEnd::keep && s.letters.count() != 2) {
        switch (copy_rest(in, out)) {
        case Copied::done:
            break;
        case Copied::read_error:
            return Message::read_error;
        case Copied::write_error:
            return Message::write_error;
        }
        return out.close() ? Message::none : Message::write_error;
    }
    Message m = Converter(s, block).run(in, first, out);
    if (m != Message::none) return m;
    return out.close() ? Message::none : Message::write_error;
}

int zebulo_main(int argc, const char* const* argv, int out_fd) {
    // A reader that went away is a failed write, answered like any other,
    // not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    Parsed p = parse_arguments(argc, argv);
    Message m = p.message;
    if (m == Message::none) m = run_conversion(p.settings);
    int status = exit_status(m);
    if (!write_all(out_fd, message_text(m)) && status == 0) status = 1;
    return status;
}

} // namespace zebulo
