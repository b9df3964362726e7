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
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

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

// The paragraphs of a text, numbered from 0 as its segments come: a
// paragraph ends at a blank line (nothing but blanks and tabs) and before a
// message head (a line that begins with "From ", with the FidoNet kludge byte
// 01, or with "AREA:"). A CR LF is one line end, so the numbers do not
// change with the line ends.
class Paragraphs {
  public:
    // The next segment p[0, n), which ends in a line end unless cut by the
    // segment cap or the end of the text; gives the number of its paragraph.
    std::uint64_t next(const std::uint8_t* p, std::size_t n);

  private:
    std::uint64_t index_ = 0;
    bool line_start_ = true, after_cr_ = false, blank_before_ = false, any_ = false;
};

// The paragraphs whose one-byte lines are in another standard than the rest:
// at most max_exceptions, by number, in order. Beyond that, the rest of the
// text goes with the standard of the rest.
inline constexpr std::size_t max_exceptions = 1024;
struct ParagraphStandards {
    std::uint64_t index[max_exceptions];
    const Standard* standard[max_exceptions];
    std::size_t n = 0;
};

// What a look over a text found where it is mixed: the standard of its
// one-byte segments, and which kind of segment holds more bytes.
struct Mixed {
    const Standard* one_byte = nullptr;
    bool utf8_larger = true;
    std::uint64_t utf8_bytes = 0, one_byte_bytes = 0; // bytes above 127 of each
    // The one-byte segments' verdict (into UTF-8); unsure: they cannot be
    // told, and the text is not converted.
    Verdict verdict;
    bool unsure = false;
};

// What the look found of a text's parts: the standards in order of size
// (the bytes above 127 of their lines), and for the conversion the
// paragraphs in another one-byte standard.
struct Parts {
    const Standard* found[10] = {};
    std::size_t n = 0;
    bool utf8 = false; // UTF-8 lines are a part
    const Standard* one_byte = nullptr;
    std::shared_ptr<const ParagraphStandards> paragraphs;
};
std::string_view parts_word(const Parts& p);

// Whether the one-byte lines guessed `dominant` (counted in `t`) may hold
// paragraphs in another standard: some byte above 127 there is no Polish
// letter of it.
bool may_hold_others(const Tally& t, const Standard& dominant);

// Reads `in` to its end from `fill` (the text after -MIME decoding, as the
// looks see it), guessing each paragraph's one-byte lines alone where they
// hold a byte that is no letter of `dominant`: a paragraph whose own reading
// finds paragraph_letters letters or more, more than `dominant` finds there
// and in three in four of its bytes above 127 or more, and beats every
// reading that converts it differently by paragraph_lead, goes apart.
// `utf8`: the text's UTF-8 lines are a part (else every line with a byte
// above 127 is a one-byte line). Gives the last fill (end or error).
// Only the first paragraph_look bytes are looked at so (the paragraphs after
// them go with `dominant`), so that the look costs little on a long text.
inline constexpr std::uint64_t paragraph_letters = 20;
inline constexpr std::uint64_t paragraph_look = 256 * 1024;
inline constexpr double paragraph_lead = 10.0;
// `front` is the first step of the pipeline (take_front: the text as the
// letter step sees it, with -MIME decoded), given by the caller, which stands
// above the pipeline.
using FrontStep = std::size_t (*)(InputStream& in, std::size_t n, bool last, bool mime);
InputStream::Fill look_at_paragraphs(bool mime, FrontStep front, InputStream& in,
                                     InputStream::Fill fill, const Standard& dominant, bool utf8,
                                     std::uint64_t utf8_bytes, std::uint64_t one_byte_bytes,
                                     Parts& out);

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
    // What the one-byte segments' guess counted.
    const Tally& one_byte_counted() const { return one_byte_.counted(); }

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

// Cuts a text given piece by piece into segments, holding a segment's start
// from the pieces before until it ends: calls take(p, n, kind, closed) with
// each, `closed` where it ends in a line end or ends the text; false where a
// take did.
class Segmenter {
  public:
    using Take = bool (*)(void* context, const std::uint8_t* p, std::size_t n, SegmentKind kind,
                          bool closed);
    bool ready() const { return static_cast<bool>(held_); }
    bool feed(const std::uint8_t* p, std::size_t n, bool last, Take take, void* context);
    template <class F> bool feed(const std::uint8_t* p, std::size_t n, bool last, F&& f) {
        using Fn = std::remove_reference_t<F>;
        return feed(
            p, n, last,
            [](void* c, const std::uint8_t* q, std::size_t k, SegmentKind kind, bool closed) {
                return (*static_cast<Fn*>(c))(q, k, kind, closed);
            },
            &f);
    }

  private:
    Utf8Structure s_;
    std::uint64_t high_ = 0;
    Buffer held_ = allocate_buffer(max_segment);
    std::size_t held_n_ = 0;
};

// The letter step of a mixed text: each segment converted from its own
// standard into the destination, written into the blocks of `out`.
class PartStep {
  public:
    // `utf8`: from UTF-8 into the destination; `one_byte`: from the one-byte
    // segments' standard. `table`: as for LetterStep.
    // `paragraphs`: paragraphs in other standards (converted from those into
    // `dest`); `utf8_parts`: else no line is a UTF-8 line.
    PartStep(const Selection& utf8, const Selection& one_byte, std::size_t block, Buffer table = {},
             std::shared_ptr<const ParagraphStandards> paragraphs = {},
             const Standard* dest = nullptr, bool utf8_parts = true);
    bool ready() const;
    // Converts p[0, n) (a piece of the text after the line ends); `last`:
    // it ends the text. A segment not ended yet is held for the next piece.
    bool convert(const std::uint8_t* p, std::size_t n, bool last, OutputStream& out);
    bool lost() const;
    std::uint64_t lost_count() const;

  private:
    bool emit(const std::uint8_t* p, std::size_t n, SegmentKind kind, bool line_end,
              OutputStream& out);
    bool put(LetterStep& step, const std::uint8_t* p, std::size_t n, bool last, OutputStream& out);
    bool flush(OutputStream& out);

    LetterStep utf8_, one_byte_;
    std::shared_ptr<const ParagraphStandards> paragraphs_;
    std::unique_ptr<LetterStep> others_[10]; // by the standard's place in `standards`
    Paragraphs numbers_;
    std::size_t next_ = 0; // the next of paragraphs_
    bool utf8_parts_;
    bool utf8_open_ = false; // the UTF-8 step may hold a sequence cut by a segment's cap
    Segmenter seg_;
    std::optional<OutputStream::Block> block_;
    std::size_t used_ = 0;
};

} // namespace zebulo
