#include "auto_look.hpp"

#include <algorithm>
#include <array>

#include "counting.hpp"

namespace zebulo {

Plan with_guess(const Request& r, std::string_view guessed) {
    Plan p(r);
    p.letters = Selection();
    for (const Standard& from : standards)
        if (from.option == guessed && r.auto_dest) {
            p.letters.copy(from);
            p.letters.copy(*r.auto_dest);
        }
    return p;
}

Plan with_mix(const Request& r, const Mixed& m) {
    if (!r.auto_dest) return with_guess(r, m.one_byte->option);
    Plan p(r);
    p.letters = Selection();
    p.parts = true;
    p.letters.copy(standard::utf8);
    p.letters.copy(*r.auto_dest);
    p.other.copy(*m.one_byte);
    p.other.copy(*r.auto_dest);
    return p;
}

InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              const Standard* dest, Verdict& verdict, TextCheck* check,
                              std::optional<Mixed>* mixed, Dominant* others) {
    Guesser g(false);
    std::optional<LineScan> scan;
    if (parts_on) scan.emplace(g);
    for (;; fill = in.fill()) {
        if (fill == InputStream::Fill::error) return fill;
        bool end = fill == InputStream::Fill::end;
        const std::uint8_t* text = in.data();
        const std::size_t n = take_front(in, in.size(), end, mime);
        if (scan)
            scan->count(text, n, end); // and g
        else
            g.count(text, n);
        if (check && !g.text_check().text()) {
            *check = g.text_check();
            return fill;
        }
        if (end) break;
    }
    if (check) *check = g.text_check();
    verdict = g.verdict(dest);
    if (mixed) *mixed = std::nullopt;
    if (others) *others = {};
    if (scan) {
        std::optional<Mixed> m = scan->mixed();
        if (mixed) *mixed = m;
        if (others) {
            const Standard* dominant = m                                     ? m->one_byte
                                       : verdict.kind == Verdict::Kind::sure ? verdict.options[0]
                                                                             : nullptr;
            const Tally& t = m ? scan->one_byte_counted() : g.counted();
            if (dominant && !dominant->utf8() && may_hold_others(t, *dominant)) {
                others->standard = dominant;
                if (m) {
                    others->one_byte_bytes = m->one_byte_bytes;
                } else {
                    for (std::uint64_t c : t.high) others->one_byte_bytes += c;
                }
            }
        }
    }
    return fill;
}

InputStream::Fill look_again(const Request& r, InputStream& in, InputStream::Fill fill,
                             const Dominant& others, const std::optional<Mixed>& mixed,
                             std::string_view& guessed, Plan* plan) {
    Parts parts;
    fill = look_at_paragraphs(r.mime, take_front, in, fill, *others.standard, mixed.has_value(),
                              mixed ? mixed->utf8_bytes : 0, others.one_byte_bytes, parts);
    if (fill == InputStream::Fill::error || !parts.paragraphs) return fill;
    guessed = parts_word(parts);
    if (plan && r.auto_dest) {
        Plan p(r);
        p.letters = Selection();
        p.letters.copy(standard::utf8);
        p.letters.copy(*r.auto_dest);
        p.parts = true;
        p.other.copy(*parts.one_byte);
        p.other.copy(*r.auto_dest);
        p.paragraphs = parts.paragraphs;
        p.utf8_parts = parts.utf8;
        p.dest = r.auto_dest;
        *plan = p;
    }
    return fill;
}

namespace {

// The option a verdict converts from (empty: no letter to convert).
std::string_view taken(const Verdict& v) {
    return v.count ? v.options[0]->option : "";
}

// What the conversion of a held source goes on with, besides its letters:
// what shows that the reading taken may be wrong from some byte on.
struct Watch {
    // The reading is UTF-8 (not by a byte-order mark): its structure is
    // followed, with the bytes above 127 of the text so far.
    bool utf8 = false;
    Utf8Structure structure;
    std::uint64_t high = 0;
    // A one-byte reading: the readings kept, and the bytes they convert
    // differently (by byte value, none below 128).
    std::uint32_t kept = 0;
    std::array<bool, 256> stops{};
    bool any_stop = false;

    bool active() const { return utf8 || any_stop; }
};

Watch watch_of(const Verdict& v, const Guesser& g, const Standard* dest) {
    Watch w;
    if (v.kind != Verdict::Kind::sure) return w;
    if (v.options[0]->utf8()) {
        w.utf8 = !v.marked;
        w.structure = g.utf8();
        w.high = g.high();
        return w;
    }
    w.kept = v.kept;
    const std::array<bool, 128> differ = differing(v.kept, dest);
    std::copy(differ.begin(), differ.end(), w.stops.begin() + 128);
    w.any_stop = std::find(differ.begin(), differ.end(), true) != differ.end();
    return w;
}

// Whether UTF-8 text may hold this many stray bytes among this many bytes
// above 127 (the rule of Guesser: one in a thousand).
bool strays_fit(std::uint64_t strays, std::uint64_t high) {
    return strays * 1000 <= high;
}

// Where the conversion must stop in p[0, n), the text as the letter step sees
// it following what `w` has followed: the first byte the kept readings convert
// differently, or, for UTF-8, the byte at which a stray byte is counted that
// leaves too many in the text so far. n where none; `w` then follows all of
// p[0, n), else what stands before the stop.
std::size_t first_stop(Watch& w, const std::uint8_t* p, std::size_t n) {
    if (!w.utf8) {
        // Sixteen bytes to a test, without a branch on each.
        const bool* stop = w.stops.data();
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            bool any = false;
            for (std::size_t k = 0; k < 16; ++k) any |= stop[p[i + k]];
            if (any) break;
        }
        while (i < n && !stop[p[i]]) ++i;
        return i;
    }
    Utf8Structure s = w.structure;
    check_utf8(s, p, n);
    if (s.strays == w.structure.strays) {
        w.structure = s;
        w.high += count_high(p, n);
        return n;
    }
    // A stray byte in it: followed byte by byte.
    for (std::size_t i = 0; i < n; ++i) {
        Utf8Structure t = w.structure;
        check_utf8_portable(t, p + i, 1);
        const std::uint64_t high = w.high + (p[i] >= 128);
        if (t.strays != w.structure.strays && !strays_fit(t.strays, high)) return i;
        w.structure = t;
        w.high = high;
    }
    return n;
}

// The text held in `in` from its front while it is looked at again: `text`
// bytes at the front are ready for the letter step and not seen yet, and the
// next look starts at `next`. `see` is given the text as it comes; the look
// ends once `done` says so, after auto_hold bytes, or at the end of the text.
// Gives the last fill (error: a read failed) and where the next look starts.
template <class See, class Done>
InputStream::Fill hold_again(InputStream& in, InputStream::Fill fill, std::size_t text,
                             std::size_t& next, Converter& conv, See see, Done done) {
    see(in.data(), text);
    for (;;) {
        const bool end = fill == InputStream::Fill::end;
        if (end || done() || next >= auto_hold) return fill;
        fill = in.fill_more();
        if (fill == InputStream::Fill::error) return fill;
        const bool at_end = fill == InputStream::Fill::end;
        const std::size_t upto = std::min(in.size(), auto_hold + InputStream::max_give_back);
        const Converter::Looked l = conv.look_ahead(in, next, upto, at_end && upto == in.size());
        see(in.data() + l.text, l.text_end - l.text);
        next = l.next;
    }
}

// What holding a source while -auto looks at it ended with.
struct Held {
    InputStream::Fill fill; // the fill that the conversion goes on with
    Message written;        // none, or write_error when passing text through failed
    std::size_t seen;       // of what stands in `in`: looked at
    Verdict verdict;
    Watch watch;
    std::optional<Mixed> mix; // a mixed text: converted part by part
};

// The first look: see convert_held.
Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out, Guesser& g) {
    std::optional<LineScan> scan;
    if (parts_on) scan.emplace(g);
    LineScan* follow = scan ? &*scan : nullptr;
    std::size_t seen = 0; // of what stands in `in`: looked at
    bool holding = false; // a byte above 127 came: from there on nothing is let through
    for (;;) {
        if (fill == InputStream::Fill::error) return {fill, Message::none, seen, {}, {}, {}};
        const bool end = fill == InputStream::Fill::end;
        if (!holding) {
            // What came is looked at whole (less than auto_hold bytes, so
            // within the auto_hold bytes from a byte above 127 in it on);
            // what stands before its first byte above 127 goes out now.
            seen = conv.look(in, seen, in.size(), end, g, follow);
            if (!g.text_check().text()) return {fill, Message::not_text, seen, {}, {}, {}};
            holding = g.any_high();
            if (end) break;
            const std::size_t before = in.size();
            if (Message m = conv.pass(in, conv.plain_text(in), out); m != Message::none)
                return {fill, m, seen, {}, {}, {}};
            seen -= before - in.size();
            // Settled on what came: what comes next was not counted.
            if (g.certain()) break;
        } else {
            // Only the auto_hold bytes from the first byte above 127 on (at
            // most two bytes before it wait in front of it) are looked at.
            const std::size_t upto = std::min(in.size(), auto_hold + InputStream::max_give_back);
            seen = conv.look(in, seen, upto, end && upto == in.size(), g, follow);
            if (!g.text_check().text()) return {fill, Message::not_text, seen, {}, {}, {}};
            if (end || g.certain() || seen >= auto_hold) break;
        }
        fill = in.fill_more();
    }
    // A mix seen within the look goes on for the rest of the text, part by
    // part.
    if (scan)
        if (std::optional<Mixed> m = scan->mixed()) return {fill, Message::none, seen, {}, {}, m};
    const Verdict v = g.verdict(r.auto_dest);
    return {fill, Message::none, seen, v, watch_of(v, g, r.auto_dest), {}};
}

// The conversion after the first look, watched by `w`: at each stop the text
// is held and looked at again; `seen` bytes at the front of `in` were looked
// at and decided already.
Message convert_watched(const Request& r, InputStream& in, InputStream::Fill fill, std::size_t seen,
                        Converter& conv, OutputStream& out, Guesser& g, Watch w) {
    for (;;) {
        if (fill == InputStream::Fill::error) return Message::read_error;
        const bool end = fill == InputStream::Fill::end;
        const Converter::Looked l = conv.look_ahead(in, seen, in.size(), end);
        const std::size_t stop = l.text + first_stop(w, in.data() + l.text, l.text_end - l.text);
        if (stop == l.text_end) {
            if (end) return conv.run(in, fill, out);
            // All that is ready goes out; what stands behind it (an
            // undecided "=" or "=X") waits for the next fill.
            const std::size_t before = in.size();
            if (Message m = conv.pass(in, l.text_end, out); m != Message::none) return m;
            seen = l.next - (before - in.size());
            fill = in.fill_more();
            continue;
        }
        // What stands before the stop goes out; from the stop on the text is
        // held and looked at again.
        if (Message m = conv.pass(in, stop, out); m != Message::none) return m;
        seen = l.next - stop;
        const std::size_t text = l.text_end - stop;
        if (w.utf8) {
            Watch& u = w;
            fill = hold_again(
                in, fill, text, seen, conv,
                [&u](const std::uint8_t* p, std::size_t n) {
                    check_utf8(u.structure, p, n);
                    u.high += count_high(p, n);
                },
                [&u] { return strays_fit(u.structure.strays, u.high); });
            if (fill == InputStream::Fill::error) return Message::read_error;
            // UTF-8 is shown wrong, and what went out cannot be taken back.
            if (!strays_fit(w.structure.strays, w.high)) return Message::unsure;
            continue;
        }
        // The guess that settled, opened again among the readings kept: what
        // it counted before tells them apart as it would in a file.
        g.reopen(w.kept);
        fill = hold_again(
            in, fill, text, seen, conv,
            [&g](const std::uint8_t* p, std::size_t n) { g.count(p, n); },
            [&g] { return g.certain(); });
        if (fill == InputStream::Fill::error) return Message::read_error;
        const Verdict v = g.verdict(r.auto_dest);
        if (v.kind != Verdict::Kind::sure) return Message::unsure;
        conv.use_letters(with_guess(r, taken(v)).letters);
        if (!conv.ready()) return Message::read_error;
        w = watch_of(v, g, r.auto_dest);
        g.rest();
    }
}

} // namespace

Message convert_held(const Request& r, InputStream& in, InputStream::Fill first, Converter& conv,
                     OutputStream& out) {
    Guesser g;
    Held held = look_while_holding(r, in, first, conv, out, g);
    g.rest();
    if (held.written != Message::none) return held.written;
    if (held.fill == InputStream::Fill::error) return Message::read_error;
    if (held.mix) {
        if (held.mix->unsure) return Message::unsure;
        conv.use_parts(with_mix(r, *held.mix), true);
        if (!conv.ready()) return Message::read_error;
        const Message m = conv.run(in, held.fill, out);
        return m == Message::none ? conv.outcome() : m;
    }
    if (held.verdict.kind == Verdict::Kind::unsure) return Message::unsure;
    conv.use_letters(with_guess(r, taken(held.verdict)).letters, true);
    if (!conv.ready()) return Message::read_error;
    const Message m = held.watch.active()
                          ? convert_watched(r, in, held.fill, held.seen, conv, out, g, held.watch)
                          : conv.run(in, held.fill, out);
    return m == Message::none ? conv.outcome() : m;
}

std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice) {
    Start s{in.fill(), Plan(r)};
    if (r.auto_source && twice) {
        Verdict v;
        TextCheck check;
        std::optional<Mixed> mixed;
        Dominant others;
        if (look_to_end(r.mime, in, s.first, r.auto_dest, v, &check, &mixed, &others) ==
            InputStream::Fill::error)
            return std::nullopt;
        if (!check.text()) {
            s.outcome = Message::not_text;
            return s;
        }
        if (mixed ? mixed->unsure : v.kind == Verdict::Kind::unsure) {
            s.outcome = Message::unsure;
            return s;
        }
        s.plan = mixed ? with_mix(r, *mixed) : with_guess(r, taken(v));
        s.first = reread(src, in);
        if (others.standard) {
            // Once more, for the paragraphs in other standards.
            std::string_view word;
            if (s.first == InputStream::Fill::error ||
                look_again(r, in, s.first, others, mixed, word, &s.plan) ==
                    InputStream::Fill::error)
                return std::nullopt;
            s.first = reread(src, in);
        }
    }
    if (s.first == InputStream::Fill::error) return std::nullopt;
    return s;
}

} // namespace zebulo
