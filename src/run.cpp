#include "run.hpp"

#include <span>
#include <sys/stat.h>

#include "auto_look.hpp"
#include "batch.hpp"
#include "command_line.hpp"
#include "descriptors.hpp"
#include "direct.hpp"
#include "guards.hpp"
#include "in_place.hpp"
#include "pipeline.hpp"

namespace zebulo {

Message run_conversion(const Request& r, std::size_t block) {
    // A descriptor the program was given is used where it stands, never
    // converted in place.
    const bool standard_in = standard_source(r.source) >= 0;
    const bool standard_out = standard_destination(r.dest) >= 0;
    bool in_place = !standard_in && !standard_out && same_name(r.source, r.dest);
    if (!standard_in) {
        // The name is looked at before it is opened: a FIFO would wait for a
        // writer, and neither it nor a socket can be rewritten in place.
        struct stat st;
        if (::stat(r.source, &st) == 0) {
            guards::note_source(st);
            in_place = !standard_out && same_file(r.source, r.dest, st);
            if (in_place && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
                return Message::write_error;
            // A terminal or another character device is not emptied by being
            // opened for writing: no work file is needed.
            if (S_ISCHR(st.st_mode)) in_place = false;
            // A block device would be copied whole into the work file, and a
            // file the kernel makes up cannot be rewritten.
            if (in_place && not_rewritable(r.source, st)) return Message::write_error;
        }
    }
    Source src;
    if (!open_source(r.source, src)) return Message::read_error;
    if (standard_in || standard_out) {
        // A standard stream is never rewritten in place.
        struct stat st;
        if (::fstat(src.fd, &st) != 0) return Message::read_error;
        // A terminal or a socket carries its input and its output apart.
        bool two_ways = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
        if (!two_ways && same_file(r.source, r.dest, st)) return Message::write_error;
    }
    if (in_place) return run_in_place(r, src, block);
    return run_direct(r, src, block);
}

Message run_report(const Request& r, std::string& line) {
    Source src;
    if (!open_source(r.source, src)) return Message::read_error;
    // The whole input decides, also on a pipe.
    InputStream in(src.fd, default_block);
    if (!in.ready()) return Message::read_error;
    Verdict v;
    TextCheck check;
    std::optional<Mixed> mixed;
    Dominant others;
    if (look_to_end(r.mime, in, in.fill(), nullptr, v, &check, &mixed, &others) ==
        InputStream::Fill::error)
        return Message::read_error;
    if (!check.text()) return Message::not_text;
    if (mixed && mixed->unsure) v = mixed->verdict;
    // A mixed text: its standards as one word. A file is read again for the
    // paragraphs in other standards; a pipe cannot be.
    std::string_view word = mixed && !mixed->unsure ? mixed_word(*mixed) : std::string_view();
    if (others.standard && src.seekable &&
        look_again(r, in, reread(src, in), others, mixed, word, nullptr) ==
            InputStream::Fill::error)
        return Message::read_error;
    if (!word.empty()) {
        line = word;
        line += '\n';
        return Message::none;
    }
    if (v.kind == Verdict::Kind::no_letters) return Message::no_letters;
    // The answer, or the close candidates, on one line.
    for (std::size_t k = 0; k < v.count; ++k) {
        if (k) line += ' ';
        line += v.options[k]->option;
    }
    line += '\n';
    return v.kind == Verdict::Kind::sure ? Message::none : Message::unsure;
}

int zebulo_main(int argc, const char* const* argv, int out_fd) {
    guards::ignore_for_run();
    Parsed p = parse_arguments(argc, argv);
    if (p.batch.on && p.message == Message::none) return run_files(p.settings, p.batch, out_fd);
    if (p.message == Message::none && p.settings.survey) {
        note_inherited(nullptr, nullptr);
        return run_survey(p.settings, p.names, out_fd);
    }
    Message m = p.message;
    std::string report; // the line of a report
    if (m == Message::none) {
        note_inherited(p.settings.source, p.settings.dest);
        try {
            m = p.settings.report() ? run_report(p.settings, report) : run_conversion(p.settings);
        } catch (...) {
            // The last guard: no exception leaves the program. (A buffer that
            // cannot be had is told without one, before any file is touched.)
            guards::drop_work_file();
            m = Message::read_error;
            report.clear();
        }
    }
    int status = exit_status(m);
    // A report prints its line in the place of any message.
    std::string_view text = report.empty() ? message_text(m) : std::string_view(report);
    // Never into the source: where standard output is the source the message
    // goes to standard error, and where that is the source too, nowhere. A
    // command line that did not parse has no source yet: every file it names
    // counts as one.
    std::span<const char* const> named;
    if (p.message != Message::none && argc > 1)
        named = {argv + 1, static_cast<std::size_t>(argc - 1)};
    // A run over many files keeps standard output for its lines.
    const int fd = p.batch.on ? 2 : guards::message_fd(out_fd, named);
    if (fd >= 0) {
        if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            if (status == 0) status = 1;
    }
    // A signal that came while the source was being rewritten ends the
    // program now, with the source whole and the message out.
    let_signals_through();
    return status;
}

} // namespace zebulo
