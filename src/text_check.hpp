// Whether a source is text at all, told from its bytes before -auto reads it
// for a standard: a program, an image or an archive is not converted.
//
// The rule. A NUL byte anywhere makes the source not text (UTF-16 text
// included, which is told apart for the record: see Finding). Of the other C0
// controls, the ones old texts hold are text: TAB, LF, CR, FF, the BS of
// overstrike, the ESC of printer codes, the SUB (Ctrl-Z) that ends a DOS text
// (anywhere), and the SOH that begins a FidoNet kludge line (at the start of
// the text or after a CR or LF). Every other C0 control (SOH elsewhere
// included) is a stray: a few in a text are let be (a § typed as 15 in a DOS
// editor, a stray VT, the ten unit separators of one real message catalogue
// in a few lines), but `stray_run` strays within `stray_span` bytes (one in
// 16, where data without NULs has one in 11) make the source not text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zebulo {

class TextCheck {
  public:
    // Strays that make a source not text, and the span they must fall within
    // (from the first of them to the last).
    static constexpr int stray_run = 16;
    static constexpr std::uint64_t stray_span = 256;
    // The text over which UTF-16 is told, from its start.
    static constexpr std::uint64_t utf16_window = 4096;

    // The first byte that decided that the source is not text.
    struct Finding {
        std::uint64_t offset = 0; // from the start of the text
        std::uint8_t value = 0;   // 0 for a NUL, else the first stray of the run
        // A NUL decided, and the text is UTF-16 (LE or BE): it began with a
        // UTF-16 byte-order mark, or its NULs in the utf16_window stand at
        // every other offset, at least one in four pairs.
        bool utf16 = false;
    };

    // The next piece of the text, in order; a piece may end anywhere. Once
    // the source is found not text, only the rest of utf16_window is read.
    void count(const std::uint8_t* p, std::size_t n);
    // Nothing seen so far makes the source not text.
    bool text() const { return !decided_; }
    // Where !text(): what decided it.
    Finding first() const;
    // Bytes counted.
    std::uint64_t seen() const { return seen_; }

  private:
    // The byte p[k] that first_control() stopped at; `after_line`: a line
    // ends before it (or it begins the text).
    void note(const std::uint8_t* p, std::size_t k, bool after_line);
    // Counts the NULs of p[0, n), which stands at `offset`, in utf16_window.
    void note_nuls(const std::uint8_t* p, std::size_t n, std::uint64_t offset);

    std::uint64_t seen_ = 0;
    bool line_start_ = true; // the next byte begins a line
    bool decided_ = false;
    Finding found_;
    std::uint8_t head_[2] = {};
    // The offsets and values of the last strays, a ring of stray_run - 1.
    std::uint64_t stray_at_[stray_run - 1] = {};
    std::uint8_t stray_value_[stray_run - 1] = {};
    int strays_ = 0, oldest_ = 0;
    // NULs in utf16_window at even and odd offsets.
    std::uint64_t nuls_[2] = {};
};

// The first byte in p[0, n) that the check must look at (a C0 control that
// is not TAB, LF, CR, FF, BS, ESC or SUB), or n. first_control() takes the
// active path's loop (cpu.hpp: SSE2, or AVX2 and SSE2 for the rest),
// first_control_portable() the plain one, which every path must agree with.
std::size_t first_control(const std::uint8_t* p, std::size_t n);
std::size_t first_control_portable(const std::uint8_t* p, std::size_t n);

} // namespace zebulo
