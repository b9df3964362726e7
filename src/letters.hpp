// The letter step of a run: the choice of a source and a destination
// standard, the byte map that carries one byte standard into another, and
// the step that converts the letters of each piece of the text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standards.hpp"
#include "utf8.hpp"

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
    void apply(std::uint8_t* buf, std::size_t n) const;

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
    void build_rows();

    std::array<std::uint8_t, 256> map_;
    bool identity_ = true;
    Rows rows_;
};

// The block loop over buf[0, n): vector code where the processor has it, else
// a table walk (the kernels' loop of the active path).
void map_blocks(const std::array<std::uint8_t, 256>& map, const LetterMap::Rows& rows,
                std::uint8_t* buf, std::size_t n);

// The plain table walk over buf[0, n), for any processor.
void apply_map_scalar(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n);

// What one call of a step that converts into a buffer it is handed did: the
// bytes of input it took and of output it wrote.
struct Converted {
    std::size_t read = 0;
    std::size_t written = 0;
};

// The letter step of the conversion loop, fed the text piece by piece after
// decoding and line ends. With two standards chosen it converts from the
// source into the destination; else it changes nothing.
//
// Between two byte standards the letters are changed where the text stands
// (map()); into and out of UTF-8 the text is converted into a buffer the
// caller hands it (convert()).
//
// Into UTF-8 from a standard with a page, the output is valid UTF-8 for any
// input. Out of UTF-8 see Utf8Reader.
class LetterStep {
  public:
    // `block`: the block size of the run; into UTF-8 a call makes at most
    // 3 * (block / 2) bytes of output where its input would make more, so
    // that little of the caller's buffer is touched.
    // `table`: the memory of the table out of UTF-8 (FromUtf8::table_bytes),
    // where the caller had it made beforehand.
    explicit LetterStep(const Selection& s, std::size_t block = default_block, Buffer table = {});

    // Whether the letters are changed where the text stands (map()), or
    // converted into a buffer of the caller's (convert()).
    bool in_place() const { return kind_ == Kind::identity || kind_ == Kind::bytes; }
    // Whether the table it needs could be had.
    bool ready() const { return kind_ != Kind::from_utf8 || from_.ready(); }

    // Changes the letters of p[0, n) where they stand (in_place() only).
    void map(std::uint8_t* p, std::size_t n) const {
        if (kind_ == Kind::bytes) map_.apply(p, n);
    }
    // The most bytes convert() may store, on any route, for n bytes of input:
    // a buffer of max_output(n) bytes takes n bytes whole. (The vector loops
    // store a little past what they write.)
    static constexpr std::size_t max_output(std::size_t n) {
        return std::max(3 * n + store_ahead, Utf8Reader::max_output(n));
    }
    // Converts the next bytes of in[0, n) into out[0, capacity), which is not
    // in `in` (not in_place() only). Takes all n where they fit, else as many
    // as do (at least one where capacity >= max_output(1)); what a piece
    // leaves undecided is carried to the next call. `last`: in[0, n) ends the
    // text, and once all of it is read nothing is carried further.
    Converted convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                      std::size_t capacity, bool last);

    // Whether some character had no form in the destination and became '?'.
    bool lost() const { return reader_.lost(); }
    // How many did.
    std::uint64_t lost_count() const { return reader_.lost_count(); }

  private:
    enum class Kind { identity, bytes, to_utf8, from_utf8 };
    static constexpr std::size_t store_ahead = 64;

    // The way the letters go between the standards of s; `bytes` also where
    // their map turns out to change nothing.
    static Kind route(const Selection& s);
    // Into UTF-8: how many of the n bytes at p go into `capacity` bytes of
    // output, keeping to room_ where they would make more.
    std::size_t part(const std::uint8_t* p, std::size_t n, std::size_t capacity) const;

    Kind kind_ = Kind::identity;
    LetterMap map_;
    ToUtf8 to_;
    FromUtf8 from_;
    // Into UTF-8: the bytes of output a call may make where its input would
    // make more.
    std::size_t room_;
    Utf8Reader reader_;
};

} // namespace zebulo
