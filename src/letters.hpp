// The choice of a source and a destination standard, and the byte map that
// carries one byte standard into another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standards.hpp"

namespace zebulo {

// The standards named on the command line: the first is the source, the second
// the destination.
class Selection {
  public:
    // Records one more standard; false for a third one, which is refused.
    bool copy(const Standard& zrodlo);
    // The same for a byte standard given by its table (with its page where
    // the table is one of the standards').
    bool copy(const LetterTable& zrodlo);
    int count() const { return xxx_; }
    // The tables of a byte source and destination (unused for UTF-8).
    const LetterTable& porownanie() const { return porownanie_; }
    const LetterTable& wymiana() const { return wymiana_; }
    bool source_utf8() const { return utf8_[0]; }
    bool dest_utf8() const { return utf8_[1]; }
    // The code pages (bytes 128 to 255) of a byte source and destination; none for -bez.
    const char32_t* source_page() const { return pages_[0]; }
    const char32_t* dest_page() const { return pages_[1]; }

  private:
    LetterTable porownanie_{};
    LetterTable wymiana_{};
    bool utf8_[2] = {false, false};
    const char32_t* pages_[2] = {nullptr, nullptr};
    int xxx_ = 0;
};

// A 256-entry byte map: identity, overwritten for the source codes so that the
// first position holding a code wins and a replacement is never looked up again.
class LetterMap {
  public:
    LetterMap(); // identity
    LetterMap(const LetterTable& from, const LetterTable& to);

    bool identity() const { return identity_; }

    // Replaces every byte of buf[0, n) by its image.
    void apply(std::uint8_t* buf, std::size_t n) const {
        if (!identity_) apply_blocks(buf, n);
    }

    // The map split by the high half of a byte: for each of the `rows` values h
    // of that half where the map moves some byte, row_nibble[i] = h and
    // row_delta[i][l] = image ^ byte for the byte 16 * h + l. Every other byte
    // maps to itself.
    struct Rows {
        int rows = 0;
        std::uint8_t row_nibble[16];
        alignas(16) std::uint8_t row_delta[16][16];
    };
    const Rows& rows() const { return rows_; }

  private:
    // The block loop: vector code where the processor has it, else a table walk.
    void apply_blocks(std::uint8_t* buf, std::size_t n) const;
    void build_rows();

    std::array<std::uint8_t, 256> map_;
    bool identity_ = true;
    Rows rows_;
};

// The plain table walk over buf[0, n), for any processor.
void apply_map_scalar(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n);

} // namespace zebulo
