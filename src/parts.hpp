// Mixed texts under -auto: a text that is UTF-8 but for some lines, or
// whose other lines are in a one-byte standard, is converted part by part.
//
// The text is cut into segments: a line, up to and including its line end
// (every CR and every LF ends one), or, of a longer line, max_segment bytes
// at a time. A segment with no byte above 127 is ASCII and belongs to no
// standard (it converts alike under every reading). One whose bytes above 127
// all stand in well-formed UTF-8 sequences is a UTF-8 segment (a sequence cut
// by a segment's cap, or by the end of the text, counts as well-formed); any
// other is a one-byte segment. The one-byte segments are guessed together,
// as one text, since one line holds few letters.
//
// The look over the whole text (LineScan) tells whether both kinds are
// there; the conversion (PartStep) sorts each segment again as it goes, so
// that nothing of the text has to be remembered between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "buffer.hpp"
#include "counting.hpp"
#include "guess.hpp"
#include "letters.hpp"
#include "streams.hpp"

#ifndef ZEBULO_PARTS
#define ZEBULO_PARTS 1
#endif

namespace zebulo {

// Whether mixed texts are converted part by part (a build option: off, every
// text gets one standard).
inline constexpr bool parts_on = ZEBULO_PARTS != 0;

// A piece of the text in which fewer than one UTF-8 sequence stands for this
// many stray bytes is taken as one-byte text whole by the look.
inline constexpr std::uint64_t one_byte_ratio = 64;

// The longest segment; a longer line is cut into segments of this size.
inline constexpr std::size_t max_segment = 16 * 1024;

enum class SegmentKind : std::uint8_t { ascii, utf8, one_byte };

// What a look over a text found where it is mixed: the standard of its
// one-byte segments, and which kind of segment holds more bytes.
struct Mixed {
    const Standard* one_byte = nullptr;
    bool utf8_larger = true;
};

// The report's word for a mixed text: the standards found, the larger first
// (by the bytes above 127 of their segments), joined by "+", with one dash
// in front (e.g. "-utf8+isolatin").
std::string_view mixed_word(const Mixed& m);

// Feeds the guesser of the whole text piece by piece, sorting the segments
// of the text as it goes and guessing its UTF-8 and its one-byte segments
// apart. Where a piece has far fewer UTF-8 sequences than stray bytes
// (one_byte_ratio), or the whole guesser no longer follows the text's UTF-8
// structure (it is far from UTF-8), the piece is taken as one-byte text
// without being looked at line by line.
class LineScan {
  public:
    explicit LineScan(Guesser& whole);
    void count(const std::uint8_t* p, std::size_t n, bool at_end);
    // After the whole text (or the part that was looked at): the mix, where
    // both UTF-8 that reads as UTF-8 and one-byte segments were found.
    std::optional<Mixed> mixed() const;

  private:
    bool clean(const std::uint8_t* p, std::size_t n, const Utf8Structure& t, bool at_end);
    bool one_byte_only(const std::uint8_t* p, std::size_t n, bool at_end);
    void segment_end(const std::uint8_t* p, std::size_t from, std::size_t to, bool at_end);
    void take_one_byte(const std::uint8_t* p, std::size_t from, std::size_t to);

    Guesser& whole_;
    Guesser utf8_;       // the UTF-8 segments alone: do they read as UTF-8?
    Guesser one_byte_;   // the one-byte segments (and, before the first UTF-8
                         // segment, all that the whole guesser saw)
    bool split_ = false; // a UTF-8 segment came: one_byte_ is fed apart
    Utf8Structure s_;    // of the text, from the start of the segment
    std::uint64_t seg_len_ = 0, seg_high_ = 0;
    std::uint64_t utf8_bytes_ = 0, one_byte_bytes_ = 0;
    Buffer held_; // the start of the segment under way, from pieces before
    std::size_t held_n_ = 0;
};

// The letter step of a mixed text: each segment converted from its own
// standard into the destination, written into the blocks of `out`.
class PartStep {
  public:
    // `utf8`: from UTF-8 into the destination; `one_byte`: from the one-byte
    // segments' standard. `table`: as for LetterStep.
    PartStep(const Selection& utf8, const Selection& one_byte, std::size_t block,
             Buffer table = {});
    bool ready() const;
    // Converts p[0, n) (a piece of the text after the line ends); `last`:
    // it ends the text. A segment not ended yet is held for the next piece.
    bool convert(const std::uint8_t* p, std::size_t n, bool last, OutputStream& out);
    bool lost() const { return utf8_.lost() || one_byte_.lost(); }

  private:
    bool emit(const std::uint8_t* p, std::size_t n, SegmentKind kind, bool line_end,
              OutputStream& out);
    bool put(LetterStep& step, const std::uint8_t* p, std::size_t n, bool last, OutputStream& out);
    bool flush(OutputStream& out);

    LetterStep utf8_, one_byte_;
    bool utf8_open_ = false; // the UTF-8 step may hold a sequence cut by a segment's cap
    Utf8Structure s_;
    std::uint64_t seg_high_ = 0;
    Buffer held_;
    std::size_t held_n_ = 0;
    std::optional<OutputStream::Block> block_;
    std::size_t used_ = 0;
};

} // namespace zebulo
