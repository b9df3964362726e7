// The counts of --survey over one stream: its line ends, its "=XX" sequences
// and soft breaks, a byte-order mark, whether it is valid UTF-8, and
// where its first Ctrl-Z stands (whether it is text at all is TextCheck's). A fold over the pieces
// of the stream in order, which may be split anywhere (a CR LF, an "=XX" or a byte-order mark cut
// between two pieces counts once), in one pass: a vector loop that stops only at the rare bytes, or
// a 256-entry table on the portable path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counting.hpp"

namespace zebulo {

enum class Bom { none, utf8, utf16le, utf16be };

struct SurveyCounts {
    std::uint64_t bytes = 0;
    // Line ends: LF not after a CR, CR LF, CR not before an LF.
    std::uint64_t lf = 0, crlf = 0, cr = 0;
    // "=" and two hexadecimal digits (either case); "=" before an LF or a CR LF.
    std::uint64_t quoted = 0, soft = 0;
    std::int64_t ctrl_z = -1; // offset of the first Ctrl-Z (1A), -1: none
    Bom bom = Bom::none;
    bool utf8 = true; // the whole stream is well-formed UTF-8 (ASCII is)
    // Where it is: its characters of two bytes or more (else 0).
    std::uint64_t utf8_sequences = 0;

    friend bool operator==(const SurveyCounts&, const SurveyCounts&) = default;
};

class Survey {
  public:
    // The next piece of the stream.
    void count(const std::uint8_t* p, std::size_t n);
    // The end of the stream: an "=" still undecided is no sequence.
    const SurveyCounts& finish();

    // For the vector loops: every LF, every CR, the CR LF pairs, the "=XX"
    // and soft breaks they decide, and whether the piece before ended in a
    // CR; and a byte they stop at ("=" or Ctrl-Z), at offset i of the piece
    // p[0, n).
    struct Lines {
        std::uint64_t lf = 0, cr = 0, pairs = 0, quoted = 0, soft = 0;
        bool last_cr = false;
    };
    void rare(const std::uint8_t* p, std::size_t n, std::size_t i);

  private:
    // Decides an "=" that the piece before ended too close to, from the
    // first bytes of this one.
    void settle_equals(const std::uint8_t* p, std::size_t n);
    void note_head(const std::uint8_t* p, std::size_t n);
    // The plain loop over p[from, to) of the piece p[0, n): LF, CR, CR LF
    // and the rare bytes.
    void table(const std::uint8_t* p, std::size_t n, std::size_t from, std::size_t to);

    SurveyCounts c_;
    Lines lines_;
    // An "=" whose next bytes had not come, with those that had (0 or 1).
    bool equals_ = false;
    std::uint8_t after_[2] = {};
    int after_n_ = 0;
    std::uint8_t head_[3] = {};
    int head_n_ = 0;
    Utf8Structure utf8_;
    bool finished_ = false;
};

} // namespace zebulo
