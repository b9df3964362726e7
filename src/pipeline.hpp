// The pipeline of one run: the text read block by block, "=XX" decoded, its
// line ends and letters converted, and written.
#pragma once

#include <cstddef>
#include <memory>

#include "buffer.hpp"
#include "letters.hpp"
#include "line_ends.hpp"
#include "settings.hpp"
#include "streams.hpp"

namespace zebulo {

class Guesser;
class LineScan;
class PartStep;

// The first step of the pipeline: takes the first n bytes that stand in `in`
// and, with -MIME, decodes them in place; an undecided "=" at their end, with
// what follows it, stays in `in` in front of what comes next. Gives the number
// of bytes of text now at the former in.data(); `last`: they end the text.
std::size_t take_front(InputStream& in, std::size_t n, bool last, bool mime);

// The transformations of one run, applied block by block: "=XX" decoding, then
// the line-end rule, then the letter step.
class Converter {
  public:
    explicit Converter(const Plan& p, std::size_t block = default_block);
    ~Converter();

    // Converts the rest of `in` into `out`. `first` is the result of the fill
    // that is already in `in`; what stands there may be more than a block (a
    // source held while -auto looked at it), and is converted a block at a
    // time. Returns none, read_error or write_error.
    Message run(InputStream& in, InputStream::Fill first, OutputStream& out);

    // Converts the first n bytes that stand in `in`, which are not the end of
    // the text: what -auto lets through before it has decided. Returns none
    // or write_error.
    Message pass(InputStream& in, std::size_t n, OutputStream& out);
    // From here on, the letters are converted between these standards.
    // `held`: the text stands in a buffer of auto_hold bytes (the look of
    // -auto held it); from here on the pieces are quarter blocks, so that the
    // buffers they touch take a quarter as much beside it.
    void use_letters(const Selection& s, bool held = false) {
        if (held) block_ = held_block();
        letters_ = LetterStep(s, block_, std::move(spare_table_));
    }
    // From here on, a mixed text part by part (Plan::parts), as use_letters.
    void use_parts(const Plan& p, bool held = false);
    // Makes the blocks of `out` that its letter step converts into, where it
    // converts into any; `held`: for whichever letter step use_letters(s,
    // true) gives it later, and the table out of UTF-8 it may need, so that
    // nothing is left to make once the destination is open. False where the
    // memory cannot be had.
    bool prepare(OutputStream& out, bool held = false);
    // Whether every buffer it needs could be had.
    bool ready() const;
    // After a whole run: characters_lost where some character became '?', else none.
    Message outcome() const;
    // The characters that became '?' so far.
    std::uint64_t lost_count() const;

    // -auto on a held source: feeds `g` the text that stands in `in` at
    // [from, upto) as the letter step will see it. With -MIME that text is
    // decoded in place, once: the conversion takes it as it is then. An "="
    // too close to `upto` to be decided (unless `at_end`: upto is the end of
    // the text) is decided by the next look. Gives where the next look starts
    // (upto less what the decoding took out).
    // `scan`, where given, feeds `g` and follows the text too.
    std::size_t look(InputStream& in, std::size_t from, std::size_t upto, bool at_end, Guesser& g,
                     LineScan* scan = nullptr);
    // The same without a guess: the text of `in` that a look at [from, upto)
    // made ready, as the letter step will see it, at [text, text_end), and
    // where the next look starts.
    struct Looked {
        std::size_t text, text_end, next;
    };
    Looked look_ahead(InputStream& in, std::size_t from, std::size_t upto, bool at_end);
    // How many bytes at the front of `in` are text below 128 that has been
    // looked at: no standard changes them, so they may be let through before
    // the guess is made.
    std::size_t plain_text(const InputStream& in) const;

  private:
    // Converts the next n <= block + max_give_back bytes of `in`; `last`: they
    // end the text.
    Message piece(InputStream& in, std::size_t n, bool last, OutputStream& out);
    // The size of the next piece out of `standing` bytes in the input: a block
    // at most, and never both decoded and undecoded text.
    std::size_t next_piece(std::size_t standing) const;

    // The longest piece: a block and the bytes given back in front of it,
    // twice that where every line end becomes CR LF.
    std::size_t max_piece() const { return max_piece(block_); }
    std::size_t max_piece(std::size_t block) const {
        return (line_ends_.mode() == LineEnd::crlf ? 2 : 1) * (block + InputStream::max_give_back);
    }
    // The block after a held look (see use_letters).
    std::size_t held_block() const { return block_ / 4 ? block_ / 4 : 1; }

    std::size_t block_;
    LetterStep letters_;
    std::unique_ptr<PartStep> parts_; // a mixed text: in the place of letters_
    bool mime_;
    LineEnds line_ends_;
    Buffer scratch_;     // for line ends that grow (CR LF)
    Buffer spare_table_; // for a letter step out of UTF-8 after a held look
    // With -MIME, the bytes at the front of the input that the look of -auto
    // decoded already.
    std::size_t decoded_ = 0;
};

// What a copy without changes ended with, as a message.
Message copied(Copied c);

} // namespace zebulo
