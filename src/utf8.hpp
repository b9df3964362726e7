// The letter step of a run: the byte map between two byte standards, or the
// conversion into or out of UTF-8, where a letter is two bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer.hpp"
#include "letters.hpp"

namespace zebulo {

// Into UTF-8 from a byte standard: each byte of the source table becomes the
// UTF-8 form of its letter (the first position holding it), every other byte
// stays.
struct ToUtf8 {
    explicit ToUtf8(const LetterTable& from);

    std::array<std::uint8_t, 256> lead;  // the first byte written: the byte itself or a lead byte
    std::array<std::uint8_t, 256> trail; // the second byte, or 0 where only one is written

    // The same split by the high half of a byte, for the vector loops: for
    // each of the `rows` values h where some byte is a letter, row_nibble[i] = h
    // and row_form[i][l] is the UTF-8 form of the byte 16 * h + l in one byte:
    // lead - 0xC2 (1 to 3) in its top two bits, the trail's low six bits
    // below (trails are 10xxxxxx); 0 for a byte that is no letter.
    int rows = 0;
    std::uint8_t row_nibble[16];
    alignas(16) std::uint8_t row_form[16][16];

    // And by letter, for the 64-byte loop: letter[c] is 1 + the position of
    // the letter whose code c is (0: no letter), lead_of[1 + k] and
    // trail_of[1 + k] the UTF-8 form of the letter at position k.
    alignas(64) std::array<std::uint8_t, 256> letter{};
    alignas(64) std::array<std::uint8_t, 64> lead_of{};
    alignas(64) std::array<std::uint8_t, 64> trail_of{};
};

// Out of UTF-8 into a byte standard: each two bytes that are the UTF-8 form of
// one of the 18 letters become the destination's code of that letter.
struct FromUtf8 {
    explicit FromUtf8(const LetterTable& to);

    // The first bytes of the 18 forms are C3, C4 and C5, the second ones lie
    // in 80..BF: code[(lead - 0xC3) * 64 + (trail & 0x3F)] is the code of the
    // letter lead, trail, or 0 where the two are no letter (no table holds 0).
    std::array<std::uint8_t, 192> code{};

    // The same by rows, for the vector loops: row i holds the pairs whose
    // lead's low half and trail's high half make the byte row_key[i] (C4 85
    // is in the row with the key 0x48); row_code[i][l] is the code for the
    // trail with the low half l, or 0. The 18 forms fall into 7 rows.
    static constexpr int rows = 7;
    std::uint8_t row_key[rows]{};
    alignas(16) std::uint8_t row_code[rows][16]{};
};

inline bool utf8_lead(std::uint8_t c) {
    return static_cast<std::uint8_t>(c - 0xC3) <= 2;
}

// The plain loops. to_utf8 writes at most 2 * n bytes into out (a buffer of its
// own) and returns their number. from_utf8 writes at most n bytes into out,
// which may be in itself: a pair is taken only where both bytes lie in
// in[0, n), so a lead byte at the very end passes as it stands.
std::size_t to_utf8_portable(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out);
std::size_t from_utf8_portable(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out);

// The same with the loop of the active path.
std::size_t to_utf8_blocks(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out);
std::size_t from_utf8_blocks(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out);

// The letter step of the conversion loop, fed the text piece by piece after
// decoding and line ends. With two standards chosen it converts from the
// source into the destination; else it changes nothing.
//
// Out of UTF-8 it carries from one piece to the next a lead byte at the end of
// a piece, whose pair may end in the next, and, at the start of the text, the
// bytes of what may be a byte-order mark (EF BB BF), which is dropped.
class LetterStep {
  public:
    // Pieces are at most 2 * (block + InputStream::max_give_back) bytes.
    explicit LetterStep(const Selection& s, std::size_t block = default_block);

    bool identity() const { return kind_ == Kind::identity; }

    // Converts the next piece p[0, n) of the text, in place or into a buffer
    // of its own, and returns the bytes to write; they stay valid until the
    // next call. `at_end`: the piece is the last, nothing is carried further.
    std::span<const std::uint8_t> apply(std::uint8_t* p, std::size_t n, bool at_end);

  private:
    enum class Kind { identity, bytes, to_utf8, from_utf8 };

    std::span<const std::uint8_t> from_utf8(std::uint8_t* p, std::size_t n, bool at_end);

    Kind kind_ = Kind::identity;
    LetterMap map_;
    ToUtf8 to_;
    FromUtf8 from_;
    Buffer scratch_;
    std::uint8_t held_[3] = {};
    std::size_t held_n_ = 0;
    bool at_start_ = true;
};

} // namespace zebulo
