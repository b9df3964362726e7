#include "run.hpp"

#include <csignal>
#include <sys/stat.h>

#include "command_line.hpp"
#include "descriptors.hpp"
#include "direct.hpp"
#include "in_place.hpp"
#include "pipeline.hpp"

namespace zebulo {

Message run_conversion(const Request& r, std::size_t block) {
    bool standard_in = standard_source(r.source) == 0;
    bool in_place = !standard_in && same_name(r.source, r.dest);
    if (!standard_in) {
        // The name is looked at before it is opened: a FIFO would wait for a
        // writer, and neither it nor a socket can be rewritten in place.
        struct stat st;
        if (::stat(r.source, &st) == 0) {
            in_place = same_file(r.source, r.dest, st);
            if (in_place && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
                return Message::write_error;
            // A device is not emptied by being opened for writing: no work
            // file is needed.
            if (S_ISCHR(st.st_mode)) in_place = false;
        }
    }
    Source src;
    if (!open_source(r.source, src)) return Message::read_error;
    if (standard_in || standard_destination(r.dest) >= 0) {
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

Message run_report(const Request& r, std::string_view& guessed) {
    Source src;
    if (!open_source(r.source, src)) return Message::read_error;
    // The whole input decides, also on a pipe.
    InputStream in(src.fd, default_block);
    if (look_to_end(r.mime, in, in.fill(), guessed) == InputStream::Fill::error)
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
    let_signals_through();
    return status;
}

} // namespace zebulo
