#include "pipeline.hpp"

#include <algorithm>

#include "guess.hpp"
#include "parts.hpp"
#include "quoted.hpp"

namespace zebulo {

std::size_t take_front(InputStream& in, std::size_t n, bool last, bool mime) {
    if (!mime) {
        in.consume(n);
        return n;
    }
    Decoded d = decode_quoted(in.data(), n, last);
    in.consume(d.consumed);
    return d.produced;
}

Converter::Converter(const Plan& p, std::size_t block)
    : block_(block ? block : 1), letters_(p.letters, block_), mime_(p.mime), line_ends_(p.conv) {
    // Where every line end may become CR LF and the letter step writes into
    // blocks of its own, the pieces are half blocks, so that the pieces
    // doubled and the blocks they are converted into stay within a block's
    // worth each (a letter map in place needs no blocks: full pieces there).
    if (p.conv == LineEnd::crlf && !letters_.in_place() && block_ > 1) {
        block_ /= 2;
        letters_ = LetterStep(p.letters, block_);
    }
    if (p.conv == LineEnd::crlf) scratch_ = allocate_buffer(write_room + max_piece());
    if (p.parts)
        parts_ = std::make_unique<PartStep>(p.letters, p.other, block_, Buffer(), p.paragraphs,
                                            p.dest, p.utf8_parts);
}

Converter::~Converter() = default;

void Converter::use_parts(const Plan& p, bool held) {
    if (held) block_ = held_block();
    parts_ = std::make_unique<PartStep>(p.letters, p.other, block_, std::move(spare_table_));
}

bool Converter::ready() const {
    return letters_.ready() && (!parts_ || parts_->ready()) &&
           (line_ends_.mode() != LineEnd::crlf || scratch_);
}

std::uint64_t Converter::lost_count() const {
    return letters_.lost_count() + (parts_ ? parts_->lost_count() : 0);
}

Message Converter::outcome() const {
    const bool lost = letters_.lost() || (parts_ && parts_->lost());
    return lost ? Message::characters_lost : Message::none;
}

Message Converter::piece(InputStream& in, std::size_t n, bool last, OutputStream& out) {
    std::uint8_t* p = in.data();
    if (decoded_) {
        // Decoded already, while -auto looked at it.
        in.consume(n);
        decoded_ -= n;
    } else {
        n = take_front(in, n, last, mime_);
    }
    std::size_t room = 0; // free bytes in front of p
    if (line_ends_.mode() != LineEnd::keep) {
        std::uint8_t* dst = p;
        if (line_ends_.mode() == LineEnd::crlf) {
            dst = scratch_.get() + write_room;
            room = write_room;
        }
        n = line_ends_.convert(p, n, dst);
        p = dst;
    }
    if (parts_) return parts_->convert(p, n, last, out) ? Message::none : Message::write_error;
    if (letters_.in_place()) {
        letters_.map(p, n);
        return out.write_pages(p, n, room) ? Message::none : Message::write_error;
    }
    // Into a block of the output's, part by part where a block takes less
    // (one call also for an empty last piece).
    std::size_t at = 0;
    do {
        OutputStream::Block b = out.lend();
        const Converted c = letters_.convert(p + at, n - at, b.data(), b.capacity(), last);
        at += c.read;
        if (!out.write(std::move(b), c.written)) return Message::write_error;
    } while (at < n);
    return Message::none;
}

bool Converter::prepare(OutputStream& out, bool held) {
    if (!held)
        return (letters_.in_place() && !parts_) ||
               out.make_blocks(LetterStep::max_output(max_piece()));
    spare_table_ = allocate_buffer(FromUtf8::table_bytes);
    return spare_table_ && out.make_blocks(LetterStep::max_output(max_piece(held_block())));
}

Message Converter::run(InputStream& in, InputStream::Fill fill, OutputStream& out) {
    for (;;) {
        if (fill == InputStream::Fill::error) return Message::read_error;
        const bool at_end = fill == InputStream::Fill::end;
        // A block at a time; more stands in `in` only where a source was held.
        // What the last piece gave back waits for the next fill, nothing else.
        std::size_t given_back;
        do {
            const std::size_t n = next_piece(in.size());
            const bool last = at_end && n == in.size();
            const std::size_t before = in.size();
            if (Message m = piece(in, n, last, out); m != Message::none) return m;
            if (last) return out.flush() ? Message::none : Message::write_error;
            given_back = n - (before - in.size());
        } while (at_end || in.size() > given_back);
        fill = in.fill();
    }
}

Message Converter::pass(InputStream& in, std::size_t n, OutputStream& out) {
    while (n) {
        const std::size_t before = in.size();
        const std::size_t k = std::min(n, next_piece(in.size()));
        if (Message m = piece(in, k, false, out); m != Message::none) return m;
        const std::size_t used = before - in.size();
        if (used == 0) break; // an undecided "=": it waits for what follows
        n -= std::min(n, used);
    }
    return Message::none;
}

std::size_t Converter::next_piece(std::size_t standing) const {
    const std::size_t n = std::min(standing, block_ + InputStream::max_give_back);
    return decoded_ ? std::min(n, decoded_) : n;
}

std::size_t Converter::look(InputStream& in, std::size_t from, std::size_t upto, bool at_end,
                            Guesser& g, LineScan* scan) {
    const Looked l = look_ahead(in, from, upto, at_end);
    if (scan)
        scan->count(in.data() + l.text, l.text_end - l.text, at_end); // and g
    else
        g.count(in.data() + l.text, l.text_end - l.text);
    return l.next;
}

Converter::Looked Converter::look_ahead(InputStream& in, std::size_t from, std::size_t upto,
                                        bool at_end) {
    if (!mime_) return {from, upto, upto};
    // From the end of what is decoded: an "=" that was undecided at the end
    // of the last look is decided now, with what came behind it.
    const std::size_t start = decoded_;
    Decoded d = decode_quoted(in.data() + decoded_, upto - decoded_, at_end);
    const std::size_t gap = d.consumed - d.produced;
    in.cut(decoded_ + d.produced, gap);
    decoded_ += d.produced;
    return {start, decoded_, upto - gap};
}

std::size_t Converter::plain_text(const InputStream& in) const {
    const std::uint8_t* p = in.data();
    const std::size_t limit = mime_ ? decoded_ : in.size();
    std::size_t k = 0;
    while (k < limit && p[k] < 128) ++k;
    return k;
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
