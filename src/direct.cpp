#include "direct.hpp"

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>

#include "auto_look.hpp"
#include "guards.hpp"
#include "pipeline.hpp"

namespace zebulo {

namespace {

// A source that cannot be read twice, with -auto: no letter is converted
// until the look has decided. The blocks of `out` were made for any letter
// step before the destination was opened.
Message convert_held(const Request& r, InputStream& in, InputStream::Fill first, OutputStream& out,
                     Converter& conv) {
    Held held = look_while_holding(r, in, first, conv, out);
    if (held.written != Message::none) return held.written;
    if (held.fill == InputStream::Fill::error) return Message::read_error;
    conv.use_letters(held.plan.letters, true);
    if (!conv.ready()) return Message::read_error;
    Message m = conv.run(in, held.fill, out);
    return m == Message::none ? conv.outcome() : m;
}

Message convert(const Plan& plan, InputStream& in, InputStream::Fill first, OutputStream& out,
                Converter& conv) {
    // Nothing to change: the kernel copies the file.
    if (!plan.mime && plan.conv == LineEnd::keep && plan.letters.count() != 2)
        return copied(copy_rest(in, out));
    Message m = conv.run(in, first, out);
    return m == Message::none ? conv.outcome() : m;
}

// The end of the run for the destination: once everything went well (the
// whole text written, characters lost or not) it is closed, and a failed close
// is a failed write. After a failure it is left to its owner, the failure
// being the message.
Message closed(Message m, OutputStream& out) {
    if (m != Message::none && m != Message::characters_lost) return m;
    return out.close() ? m : Message::write_error;
}

} // namespace

Message run_direct(const Request& r, Source& src, std::size_t block) {
    struct stat st;
    if (::fstat(src.fd, &st) != 0) return Message::read_error;
    // A shared lock while the source is read, on a descriptor of the program's
    // own: one on a given descriptor would be shared with the shell.
    int source_lock = -1;
    if (S_ISREG(st.st_mode)) {
        source_lock = src.fd;
        if (src.fd != src.own.get()) {
            char name[32];
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", src.fd);
            src.lock.reset(open_file(name, O_RDONLY));
            source_lock = src.lock.get();
        }
        if (source_lock >= 0 && take_lock(source_lock, LOCK_SH) == Locked::unsupported)
            source_lock = -1;
    }
    const bool held = r.auto_source && !src.seekable;
    InputStream in(src.fd, held ? auto_hold : block);
    if (!in.ready()) return Message::read_error;
    // Where signals are caught, one that came is acted on before each read
    // and write (it does nothing where none is).
    in.check_with(guards::act);
    // The first block is read before anything is created, so that a source that
    // opens but cannot be read leaves no destination behind.
    std::optional<Start> start = start_run(r, src, in, src.seekable);
    if (!start) return Message::read_error;
    auto [first, plan, refused] = *start;
    if (refused != Message::none) return refused;

    // Every buffer is made before the destination is opened: one that cannot
    // be had leaves the destination as it was.
    Converter conv(held ? Plan(r) : plan, block); // held: no letters until the guess
    OutputStream out(-1);
    out.check_with(guards::act);
    if (!conv.ready() || !out.ready() || !conv.prepare(out, held)) return Message::read_error;

    Destination d = open_destination(r.dest, source_lock, st);
    if (d.fd < 0) return Message::write_error;
    out.attach(d.fd, d.own);
    if (d.source_let_go && src.seekable) first = reread(src, in);
    if (first == InputStream::Fill::error) return Message::read_error;

    if (held) return closed(convert_held(r, in, first, out, conv), out);
    return closed(convert(plan, in, first, out, conv), out);
}

} // namespace zebulo
