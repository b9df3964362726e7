#include "auto_look.hpp"

#include <algorithm>

#include "guess.hpp"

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
                              std::string_view& guessed, std::optional<Mixed>* mixed,
                              Dominant* others) {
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
        if (end) break;
    }
    guessed = g.guess();
    if (scan) {
        std::optional<Mixed> m = scan->mixed();
        if (m) guessed = mixed_word(*m);
        if (mixed) *mixed = m;
        if (others) {
            *others = {};
            const Standard* dominant = m ? m->one_byte : find_standard(guessed);
            const Tally& t = m ? scan->one_byte_counted() : g.counted();
            if (dominant && may_hold_others(t, *dominant)) {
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
    fill = look_at_paragraphs(r.mime, in, fill, *others.standard, mixed.has_value(),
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

std::optional<Plan> plan_from_whole(const Request& r, InputStream& in, InputStream::Fill fill) {
    std::string_view guessed;
    std::optional<Mixed> mixed;
    if (look_to_end(r.mime, in, fill, guessed, &mixed) == InputStream::Fill::error)
        return std::nullopt;
    return mixed ? with_mix(r, *mixed) : with_guess(r, guessed);
}

Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out) {
    Guesser g;
    std::optional<LineScan> scan;
    if (parts_on) scan.emplace(g);
    LineScan* follow = scan ? &*scan : nullptr;
    std::size_t seen = 0; // of what stands in `in`: looked at
    bool holding = false; // a byte above 127 came: from there on nothing is let through
    for (;;) {
        if (fill == InputStream::Fill::error) return {fill, Message::none, Plan(r)};
        const bool end = fill == InputStream::Fill::end;
        if (!holding) {
            // What came is looked at whole (less than auto_hold bytes, so
            // within the auto_hold bytes from a byte above 127 in it on);
            // what stands before its first byte above 127 goes out now.
            seen = conv.look(in, seen, in.size(), end, g, follow);
            holding = g.any_high();
            if (end) break;
            const std::size_t before = in.size();
            if (Message m = conv.pass(in, conv.plain_text(in), out); m != Message::none)
                return {fill, m, Plan(r)};
            seen -= before - in.size();
        } else {
            // Only the auto_hold bytes from the first byte above 127 on (at
            // most two bytes before it wait in front of it) are looked at.
            const std::size_t upto = std::min(in.size(), auto_hold + InputStream::max_give_back);
            seen = conv.look(in, seen, upto, end && upto == in.size(), g, follow);
            if (end || g.certain() || seen >= auto_hold) break;
        }
        fill = in.fill_more();
    }
    // A mix seen within the look goes on for the rest of the text.
    if (scan)
        if (std::optional<Mixed> m = scan->mixed()) return {fill, Message::none, with_mix(r, *m)};
    return {fill, Message::none, with_guess(r, g.guess())};
}

std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice) {
    Start s{in.fill(), Plan(r)};
    if (r.auto_source && twice) {
        std::string_view guessed;
        std::optional<Mixed> mixed;
        Dominant others;
        if (look_to_end(r.mime, in, s.first, guessed, &mixed, &others) == InputStream::Fill::error)
            return std::nullopt;
        s.plan = mixed ? with_mix(r, *mixed) : with_guess(r, guessed);
        s.first = reread(src, in);
        if (others.standard) {
            // Once more, for the paragraphs in other standards.
            if (s.first == InputStream::Fill::error ||
                look_again(r, in, s.first, others, mixed, guessed, &s.plan) ==
                    InputStream::Fill::error)
                return std::nullopt;
            s.first = reread(src, in);
        }
    }
    if (s.first == InputStream::Fill::error) return std::nullopt;
    return s;
}

} // namespace zebulo
