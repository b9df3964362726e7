// The route of --survey: every named file, stream and folder (walked) is read
// once, counted, checked for text and guessed, and, where a destination
// standard is given, converted into nothing to count what it would lose; one
// line per file goes to standard output. No file is opened for writing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "auto_look.hpp"
#include "descriptors.hpp"
#include "guess.hpp"
#include "listing.hpp"
#include "parts.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "survey.hpp"
#include "text_check.hpp"
#include "walk.hpp"

namespace zebulo {

namespace {

// The columns after the name, in order.
constexpr const char* columns[] = {"text",  "decided", "standard", "margin", "letters",
                                   "bytes", "lf",      "crlf",     "cr",     "quoted",
                                   "soft",  "bom",     "ctrl-z",   "utf8",   "lost"};
constexpr std::size_t column_count = std::size(columns);
using Fields = std::array<std::string, column_count>;

// What one file gave.
struct Looked {
    bool ok = false;
    std::string reason; // where not ok
    SurveyCounts counts;
    bool text = true;
    TextCheck::Finding finding;
    Guesser::Reading reading;
    std::string standard; // the option, the close candidates, or a mixed text's word
    bool unsure = false;
    std::optional<std::uint64_t> lost; // with a destination, where it was counted
};

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

std::string offset_or_none(std::int64_t at) {
    return at < 0 ? "-" : std::to_string(at);
}

const char* bom_name(Bom b) {
    switch (b) {
    case Bom::none:
        return "-";
    case Bom::utf8:
        return "UTF-8";
    case Bom::utf16le:
        return "UTF-16LE";
    case Bom::utf16be:
        return "UTF-16BE";
    }
    return "-";
}

std::string margin_text(double m) {
    if (std::isinf(m)) return "inf";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", m);
    return b;
}

// Reads the whole source once: the counts over its bytes as they stand, the
// text check and the guess over the text as -auto sees it (after the "=XX"
// decoding where -MIME is given); then, with a destination and a source that
// can be read again, the conversion of the guess into a sink that keeps
// nothing, for the characters that would become '?'.
Looked look_at(const Request& r, Source& src, int sink) {
    Looked l;
    InputStream in(src.fd, default_block);
    if (!in.ready()) {
        l.reason = std::strerror(ENOMEM);
        return l;
    }
    Survey survey;
    Guesser guesser(false); // with the text check of -auto
    std::optional<LineScan> scan;
    if (parts_on) scan.emplace(guesser); // feeds the guess, and sorts the lines of a mixed text
    std::size_t counted = 0;             // at the front of `in`: given back, counted already
    for (;;) {
        errno = 0;
        const InputStream::Fill fill = in.fill();
        if (fill == InputStream::Fill::error) {
            l.reason = std::strerror(errno ? errno : EIO);
            return l;
        }
        const bool end = fill == InputStream::Fill::end;
        survey.count(in.data() + counted, in.size() - counted);
        const std::uint8_t* text = in.data();
        const std::size_t n = take_front(in, in.size(), end, r.mime);
        if (scan)
            scan->count(text, n, end);
        else
            guesser.count(text, n);
        counted = in.size();
        if (end) break;
    }
    l.ok = true;
    l.counts = survey.finish();
    const TextCheck& check = guesser.text_check();
    l.text = check.text();
    if (!l.text) {
        l.finding = check.first();
        return l;
    }
    // The reading with its margin; the standard field names it, or the close
    // candidates where the verdict (into the destination, or UTF-8) is unsure,
    // or the standards of a mixed text.
    l.reading = guesser.reading();
    const Verdict whole = guesser.verdict(r.auto_dest);
    const std::optional<Mixed> mixed = scan ? scan->mixed() : std::nullopt;
    const Verdict& told = mixed ? mixed->verdict : whole;
    l.unsure = mixed ? mixed->unsure : whole.kind == Verdict::Kind::unsure;
    if (l.unsure) {
        for (std::size_t k = 0; k < told.count; ++k) {
            if (k) l.standard += ' ';
            l.standard += told.options[k]->option;
        }
    } else {
        l.standard = mixed ? mixed_word(*mixed) : l.reading.option;
    }
    if (l.counts.bom == Bom::utf8 && l.counts.utf8_sequences > 0 && !r.mime) {
        // The mark settled the guess before the text was counted: the
        // letters are the characters beyond ASCII after it.
        l.reading.letters = l.counts.utf8_sequences - 1;
    }
    if (!r.auto_dest || l.unsure) return l;
    const Plan plan = mixed ? with_mix(r, *mixed) : with_guess(r, l.reading.option);
    if (plan.letters.count() != 2) {
        l.lost = 0; // no letter to convert: nothing is lost
        return l;
    }
    if (!src.seekable) return l; // read once: it cannot be converted after the look
    const InputStream::Fill first = reread(src, in);
    Converter conv(plan);
    OutputStream out(sink, Ownership::borrowed);
    if (first == InputStream::Fill::error || !conv.ready() || !out.ready() || !conv.prepare(out)) {
        l.ok = false;
        l.reason = std::strerror(first == InputStream::Fill::error ? errno : ENOMEM);
        return l;
    }
    errno = 0;
    const Message m = conv.run(in, first, out);
    if (m == Message::read_error) {
        l.ok = false;
        l.reason = std::strerror(errno ? errno : EIO);
        return l;
    }
    l.lost = conv.lost_count();
    return l;
}

Fields fields_of(const Looked& l) {
    Fields f;
    f.fill("-");
    if (!l.ok) {
        f[0] = "error";
        f[1] = l.reason;
        return f;
    }
    const SurveyCounts& c = l.counts;
    if (!l.text) {
        f[0] = l.finding.utf16 ? "UTF-16" : "not-text";
        char b[48];
        std::snprintf(b, sizeof b, "%llu:0x%02X", static_cast<unsigned long long>(l.finding.offset),
                      l.finding.value);
        f[1] = b;
    } else {
        f[0] = "text";
        if (!l.standard.empty()) {
            f[2] = l.standard;
            f[3] = margin_text(l.reading.lead);
        }
        f[4] = number(l.reading.letters);
    }
    f[5] = number(c.bytes);
    f[6] = number(c.lf);
    f[7] = number(c.crlf);
    f[8] = number(c.cr);
    f[9] = number(c.quoted);
    f[10] = number(c.soft);
    f[11] = bom_name(c.bom);
    f[12] = offset_or_none(c.ctrl_z);
    f[13] = c.utf8 ? "yes" : "no";
    if (l.lost) f[14] = number(*l.lost);
    return f;
}

// The lines, gathered and written in large pieces.
class Lines {
  public:
    // `at_once`: each line is written as soon as it is made (standard output
    // is no regular file: a reader sees the survey as it goes).
    Lines(int fd, bool null, bool at_once) : fd_(fd), null_(null), at_once_(at_once) {}
    void add(std::string_view name, const Fields& f) {
        if (null_) {
            for (const std::string& s : f) out_.append(s).push_back('\0');
            out_.append(name).push_back('\0');
        } else {
            out_ += escaped_name(name);
            for (const std::string& s : f) out_.append("\t").append(s);
            out_ += '\n';
        }
        if (at_once_ || out_.size() >= 64 * 1024) flush();
    }
    void header() {
        Fields f;
        for (std::size_t k = 0; k < column_count; ++k) f[k] = columns[k];
        add("name", f);
    }
    bool ok() const { return ok_; }
    bool flush() {
        if (ok_ && !out_.empty())
            ok_ = write_all(fd_, reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size());
        out_.clear();
        return ok_;
    }

  private:
    int fd_;
    bool null_, at_once_;
    bool ok_ = true;
    std::string out_;
};

// A line for a file that was not read.
Fields note(const char* kind, std::string reason) {
    Fields f;
    f.fill("-");
    f[0] = kind;
    f[1] = std::move(reason);
    return f;
}

} // namespace

int run_survey(const Request& r, std::span<const char* const> names, int out_fd) {
    struct stat out_st {};
    const bool out_regular = ::fstat(out_fd, &out_st) == 0 && S_ISREG(out_st.st_mode);
    Lines lines(out_fd, r.null, !out_regular);
    lines.header();
    bool error = false, lost = false;
    bool unsure = false;
    Fd sink(r.auto_dest ? open_file("/dev/null", O_WRONLY) : -1);

    auto report = [&](std::string_view name, Source& src) {
        const Looked l = look_at(r, src, sink.get());
        error |= !l.ok;
        unsure |= l.ok && l.text && l.unsure;
        lost |= l.lost && *l.lost > 0;
        lines.add(name, fields_of(l));
    };
    auto visit = [&](walk::Entry& e) {
        switch (e.kind) {
        case walk::Kind::regular: {
            if (out_regular && same_inode(e.st, out_st)) {
                lines.add(e.path, note("skipped", "the run's standard output"));
                return lines.ok();
            }
            Source src;
            src.own.reset(walk::open_entry(e));
            if (src.own.get() < 0) {
                error = true;
                lines.add(e.path, note("error", errno == ESTALE ? "the name was replaced meanwhile"
                                                                : std::strerror(errno)));
                return lines.ok();
            }
            src.fd = src.own.get();
            src.start = ::lseek(src.fd, 0, SEEK_CUR);
            src.seekable = src.start >= 0;
            if (!src.seekable) src.start = 0;
            report(e.path, src);
            break;
        }
        case walk::Kind::not_regular:
            lines.add(e.path, note("skipped", e.note));
            break;
        case walk::Kind::same_file:
            lines.add(e.path, note("same-file", r.null ? e.same_as : escaped_name(e.same_as)));
            break;
        case walk::Kind::error:
            error = true;
            lines.add(e.path, note("error", std::strerror(e.error)));
            break;
        }
        // Once standard output cannot be written, nothing more is looked at.
        return lines.ok();
    };

    // The descriptors the program was given are streams, read where they
    // stand; the rest is walked, the names between two streams in one walk.
    std::size_t from = 0;
    auto walk_to = [&](std::size_t to) {
        if (to > from) walk::walk(names.subspan(from, to - from), visit);
        from = to;
    };
    for (std::size_t i = 0; i < names.size() && lines.ok(); ++i) {
        if (standard_source(names[i]) < 0) continue;
        walk_to(i);
        Source src;
        if (!open_source(names[i], src)) {
            error = true;
            lines.add(names[i], note("error", std::strerror(errno ? errno : EBADF)));
        } else {
            report(names[i], src);
        }
        from = i + 1;
    }
    if (lines.ok()) walk_to(names.size());
    if (!lines.flush()) return 1;
    if (error) return 1;
    if (unsure) return 6;
    if (lost) return 4;
    return 0;
}

} // namespace zebulo
