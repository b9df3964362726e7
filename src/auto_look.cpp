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

InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              std::string_view& guessed, TextCheck* check) {
    Guesser g(false);
    for (;; fill = in.fill()) {
        if (fill == InputStream::Fill::error) return fill;
        bool end = fill == InputStream::Fill::end;
        const std::uint8_t* text = in.data();
        g.count(text, take_front(in, in.size(), end, mime));
        if (check && !g.text_check().text()) {
            *check = g.text_check();
            return fill;
        }
        if (end) break;
    }
    if (check) *check = g.text_check();
    guessed = g.guess();
    return fill;
}

std::optional<Plan> plan_from_whole(const Request& r, InputStream& in, InputStream::Fill fill,
                                    TextCheck* check) {
    std::string_view guessed;
    if (look_to_end(r.mime, in, fill, guessed, check) == InputStream::Fill::error)
        return std::nullopt;
    return with_guess(r, guessed);
}

Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out) {
    Guesser g;
    std::size_t seen = 0; // of what stands in `in`: looked at
    bool holding = false; // a byte above 127 came: from there on nothing is let through
    for (;;) {
        if (fill == InputStream::Fill::error) return {fill, Message::none, Plan(r)};
        const bool end = fill == InputStream::Fill::end;
        if (!holding) {
            // What came is looked at whole (less than auto_hold bytes, so
            // within the auto_hold bytes from a byte above 127 in it on);
            // what stands before its first byte above 127 goes out now.
            seen = conv.look(in, seen, in.size(), end, g);
            if (!g.text_check().text()) return {fill, Message::not_text, Plan(r)};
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
            seen = conv.look(in, seen, upto, end && upto == in.size(), g);
            if (!g.text_check().text()) return {fill, Message::not_text, Plan(r)};
            if (end || g.certain() || seen >= auto_hold) break;
        }
        fill = in.fill_more();
    }
    return {fill, Message::none, with_guess(r, g.guess())};
}

std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice) {
    Start s{in.fill(), Plan(r)};
    if (r.auto_source && twice) {
        TextCheck check;
        std::optional<Plan> guessed = plan_from_whole(r, in, s.first, &check);
        if (!guessed) return std::nullopt;
        if (!check.text()) {
            s.refused = Message::not_text;
            return s;
        }
        s.plan = *guessed;
        s.first = reread(src, in);
    }
    if (s.first == InputStream::Fill::error) return std::nullopt;
    return s;
}

} // namespace zebulo
