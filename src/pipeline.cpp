#include "pipeline.hpp"

#include <algorithm>
#include <cstring>

#include "guess.hpp"
#include "quoted.hpp"

namespace zebulo {

namespace {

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

} // namespace

Converter::Converter(const Plan& p, std::size_t block)
    : block_(block ? block : 1), letters_(p.letters, block), mime_(p.mime), line_ends_(p.conv) {
    if (p.conv == LineEnd::crlf)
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

std::optional<Plan> plan_from_whole(const Request& r, InputStream& in, InputStream::Fill fill) {
    std::string_view guessed;
    if (look_to_end(r.mime, in, fill, guessed) == InputStream::Fill::error) return std::nullopt;
    return with_guess(r, guessed);
}

Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out) {
    Guesser g;
    Looker looker(g, r.mime);
    std::size_t seen = 0;   // of what stands in `in`
    std::size_t looked = 0; // of the whole input
    for (;;) {
        if (fill == InputStream::Fill::error) return {fill, Message::none, Plan(r)};
        bool end = fill == InputStream::Fill::end;
        // Only the first auto_hold bytes are looked at; the rest waits its turn.
        const std::size_t take = std::min(in.size() - seen, auto_hold - looked);
        looker.look(in.data() + seen, take, end && take == in.size() - seen);
        looked += take;
        seen = in.size();
        if (end || g.certain() || looked >= auto_hold) break;
        if (!g.any_high()) {
            const std::uint8_t* p = in.data();
            std::size_t k = 0;
            while (k < in.size() && p[k] < 128 && !(r.mime && p[k] == '=')) ++k;
            if (k > 1) {
                if (Message m = conv.pass(in, k - 1, out); m != Message::none)
                    return {fill, m, Plan(r)};
                seen = in.size();
            }
        }
        fill = in.fill_more();
    }
    return {fill, Message::none, with_guess(r, g.guess())};
}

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

} // namespace zebulo
