// Rewriting every line end in one chosen form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zebulo {

enum class LineEnd { keep = 0, lf = 1, cr = 2, crlf = 3 };

// Rules, over the whole text as one stream:
//   CR             => one line end, written at once (a final CR still counts)
//   LF after CR    => part of that CR's line end, nothing written
//   any other LF   => one line end
//   other bytes    => unchanged
// So CR LF, LF and CR are one line end each; LF CR and CR CR LF are two.
// Whether the previous byte was a CR is carried from one block to the next.
// Converts [p, end) into o, which is p itself when in_place, with the loop of
// the active path (the kernels'); after_cr is carried from one call to the
// next. Returns the end of the output.
std::uint8_t* line_end_blocks(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                              const std::uint8_t* end, std::uint8_t* o);

class LineEnds {
  public:
    explicit LineEnds(LineEnd mode) : mode_(mode) {}

    LineEnd mode() const { return mode_; }

    // Converts in[0, n) into out and returns the number of bytes written.
    // Writes at most 2 * n bytes; for the LF and CR forms at most n, and then
    // out may be the same buffer as in.
    std::size_t convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

  private:
    LineEnd mode_;
    bool after_cr_ = false;
};

} // namespace zebulo
