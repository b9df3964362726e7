// The conversion into and out of UTF-8, where a letter is two bytes: the
// tables of a byte standard's characters, the block loops and the reader
// that carries a text's undecided end from one piece to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer.hpp"
#include "standards.hpp"

namespace zebulo {

// Into UTF-8 from a byte standard: each byte of the source table becomes the
// UTF-8 form of its letter (the first position holding it); with a page, every
// other byte above 7F becomes its character; else it stays.
struct ToUtf8 {
    explicit ToUtf8(const LetterTable& from, const char32_t* page = nullptr);

    // The UTF-8 form of each byte: its bytes from the lowest up, its length
    // (1 to 3) in the top byte.
    std::array<std::uint32_t, 256> form;
    // With a page, a byte above 7F that is no letter makes a vector loop hand
    // its block to the plain one.
    bool whole_page = false;

    // The letters by the high half of a byte, for the vector loops: the
    // `rows` high halves from first_row up to the last one where some byte is
    // a letter (0 rows: no letters). The UTF-8 form of a byte 16 * h + l in one
    // byte is row_form[0][l] ^ ... ^ row_form[h - first_row][l] for h in them:
    // lead - 0xC2 (1 to 3) in its top two bits, the trail's low six bits
    // below (trails are 10xxxxxx); 0 for a byte that is no letter.
    int rows = 0;
    int first_row = 0;
    alignas(16) std::uint8_t row_form[16][16]{};

    // And by letter, for the 64-byte loop: letter[c] is 1 + the position of
    // the letter whose code c is (0: no letter), lead_of[1 + k] and
    // trail_of[1 + k] the UTF-8 form of the letter at position k.
    alignas(64) std::array<std::uint8_t, 256> letter{};
    alignas(64) std::array<std::uint8_t, 64> lead_of{};
    alignas(64) std::array<std::uint8_t, 64> trail_of{};

    // And every byte above 7F by rows, for the vector loop over the bytes of
    // a page: for the byte 0x80 + 16 * j + l, page_form[0][j][l] is the first
    // byte of its form, or the second where the form has three, and
    // page_form[1][j][l] its last byte where it has two or three, else 0.
    // page_lead is the first byte of every form of three bytes (0xE0 where
    // there is none; 0 where they differ, and the loop is not used). Each
    // plane holds its rows as differences: row k is that of the high half
    // 15 - k xor that of 16 - k (row 0 that of 15 alone), so that row j of
    // the bytes is the xor of rows 0 to 7 - j.
    alignas(16) std::uint8_t page_form[2][8][16]{};
    std::uint8_t page_lead = 0;
};

// Out of UTF-8 into a byte standard: what each character becomes.
struct FromUtf8 {
    // `loops`: the table of direct() is made (64 KiB), for the block loops.
    // `table`: the memory of that table, where the caller had it made
    // beforehand (table_bytes), else it is made here.
    explicit FromUtf8(const LetterTable& to, const char32_t* page = nullptr, bool loops = true,
                      Buffer table = {});
    static constexpr std::size_t table_bytes = 0x10000;

    // The first bytes of the 18 forms are C3, C4 and C5, the second ones lie
    // in 80..BF: code[(lead - 0xC3) * 64 + (trail & 0x3F)] is the code of the
    // letter lead, trail, or 0 where the two are no letter (no table holds 0).
    std::array<std::uint8_t, 192> code{};

    // The same by a perfect hash, for the vector loops: a lead C3, C4 or C5
    // and the byte after it, the trail t, fall into the slot of
    // v = (t + lead_offsets[lead - 0xC3]) & 0xFF: (v >> 7) << 4 | (v & 15).
    // No two letters share a slot, and a pair is the letter of its slot where
    // its trail is the letter's. slot_trail[s] and slot_code[s] are the trail
    // and the code of the letter in slot s; an empty slot has code 0 and a
    // trail that no lead puts there. slot_offset[13 + lead - 0xC3] is the lead's
    // offset (lead + 0xBA gives 7D, 7E and 7F: the 16-byte index).
    static constexpr unsigned slot(std::uint8_t trail, unsigned offset) {
        unsigned v = (trail + offset) & 0xFF;
        return (v >> 7) << 4 | (v & 15);
    }
    static constexpr std::array<std::uint8_t, 3> lead_offsets = {0x4D, 0x00, 0xD1};
    // Whether offsets make such a hash of the letters' forms.
    static constexpr bool perfect(const std::array<std::uint8_t, 3>& offsets) {
        int owner[32];
        for (int& k : owner) k = -1;
        for (int k = 0; k < static_cast<int>(utf8_zn.size()); ++k) {
            if (utf8_zn[k][0] < 0xC3 || utf8_zn[k][0] > 0xC5) return false;
            int& o = owner[slot(utf8_zn[k][1], offsets[utf8_zn[k][0] - 0xC3])];
            if (o >= 0) return false;
            o = k;
        }
        for (int l = 0; l < 3; ++l)
            for (unsigned t = 0; t < 256; ++t) {
                int k = owner[slot(static_cast<std::uint8_t>(t), offsets[l])];
                if (k >= 0 && utf8_zn[k][1] == t && utf8_zn[k][0] != 0xC3 + l) return false;
            }
        return true;
    }
    alignas(16) std::uint8_t slot_offset[16]{};
    alignas(16) std::uint8_t slot_trail[32]{};
    alignas(16) std::uint8_t slot_code[32]{};

    // The byte of a character of the destination (its page, the 18 letters,
    // ASCII), or -1.
    int byte(char32_t c) const {
        if (c < 0x80) return static_cast<int>(c);
        if (c > 0xFFFF) return -1;
        std::uint8_t v = blocks_[block_of_[c >> 8]][c & 0xFF];
        return v ? v : -1;
    }
    // For the loops, which write a character at once where the one after it is
    // no combining mark: the byte of c (U+0080 to U+FFFF) where the destination
    // has it and c is no combining mark itself, else 0.
    std::uint8_t direct(char32_t c) const { return direct_[c]; }
    // Whether the memory of that table could be had.
    bool ready() const { return direct_ != nullptr; }
    // The byte of the character whose canonical decomposition is s[0, n), n >= 2, or -1.
    int composed(const char32_t* s, std::size_t n) const;

  private:
    static constexpr int max_blocks = 8;
    // The block of c >> 8, from 1 up; block 0 holds nothing.
    std::array<std::uint8_t, 256> block_of_{};
    std::uint8_t blocks_[1 + max_blocks][256]{};
    // All of them in one table: the loops look up one character after another
    // at random, and the few rows of 64 that a page uses stay in the cache.
    // (64 KiB: not on the stack, which may not be able to grow that far.)
    Buffer direct_;
    struct Composed {
        char32_t seq[4];
        std::uint8_t n, byte;
    };
    Composed composed_[128 + 18]{};
    std::size_t composed_n_ = 0;
    void put(char32_t c, std::uint8_t b);
};
static_assert(FromUtf8::perfect(FromUtf8::lead_offsets));

// The plain loops. to_utf8 writes at most 3 * n bytes into out (a buffer of
// its own, with room for one more byte that it may store behind them) and
// returns their number.
std::size_t to_utf8_portable(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out);

// Out of UTF-8, the common case: ASCII and the characters of two or three
// bytes that FromUtf8::direct gives a byte for (among them the 18 letters).
// Converts in[0, n) from its start up to the first byte that begins none of
// them, or one cut short by the end, writing into out (which may be in itself);
// returns the bytes read, and the bytes written in `written`.
std::size_t from_utf8_portable(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out, std::size_t& written);

// The same with the loop of the active path. A vector loop may stop earlier
// (at the start of a vector that holds another character), never later.
std::size_t to_utf8_blocks(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out);
std::size_t from_utf8_blocks(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                             std::uint8_t* out, std::size_t& written);

// Out of UTF-8, all of it: a text given piece by piece, with what a piece
// leaves undecided carried to the next (the bytes of a sequence begun, a
// character whose combining marks may follow). Only what the next bytes can
// still change waits: a control character (C0 with the line ends and the tab,
// DEL, C1) takes no marks and is written at once, and a mark after one stands
// for itself, as one at the start of the text does; a character before a
// sequence cut short after a lead below CC (no mark lies below U+0300) is
// written too. So a piece that ends in a line end is written whole.
class Utf8Reader {
  public:
    // Converts in[0, n) into out, which has room for max_output(n) bytes and
    // is not in; returns the bytes written. `at_end`: nothing is carried further.
    std::size_t convert(const FromUtf8& t, const std::uint8_t* in, std::size_t n, bool at_end,
                        std::uint8_t* out);
    // The most bytes convert() writes for n: a character becomes one byte, or
    // a plain form at most twice as long as its UTF-8 form; the character
    // carried from the piece before (its form at most 6 bytes) and the bytes
    // of a sequence begun there (at most 3, passing as they are) come on top.
    static constexpr std::size_t max_output(std::size_t n) { return 2 * n + 16; }
    // Whether some character became '?', and how many did.
    bool lost() const { return lost_ != 0; }
    std::uint64_t lost_count() const { return lost_; }

  private:
    void take(const FromUtf8& t, char32_t c, std::uint8_t*& o);
    void flush(const FromUtf8& t, std::uint8_t*& o);
    void resolve(const FromUtf8& t, std::uint8_t*& o); // flush's part for the rare cases
    std::size_t decode_held(const FromUtf8& t, const std::uint8_t* in, std::size_t n, bool at_end,
                            std::uint8_t*& o);

    static constexpr int max_marks = 4;
    std::uint8_t held_[4] = {};
    std::size_t held_n_ = 0;
    bool open_ = false;  // a character waits for the marks that may follow
    bool after_ = false; // the last thing read was a character that takes marks
    char32_t base_ = 0;
    char32_t marks_[max_marks] = {};
    int marks_n_ = 0;
    bool meaning_over_ = false; // a mark that changes the meaning came after max_marks
    std::uint64_t lost_ = 0;    // the characters that became '?'
};

} // namespace zebulo
