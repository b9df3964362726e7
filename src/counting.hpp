// The counts that one pass over a text makes, below the guess and the letter
// step that use them: the bytes above 127 (with what follows them), the UTF-8
// structure, and the number of bytes above 127. Each has a loop per code path
// and a plain one that every path must agree with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zebulo {

// What the counting pass gathers.
struct Tally {
    std::array<std::uint64_t, 128> high{};          // high[b - 128]: bytes b >= 128
    std::array<std::uint64_t, 128> before_letter{}; // those of them that an ASCII letter
                                                    // (a to z, A to Z) follows in the piece
    std::array<std::uint64_t, 192> pairs{};         // pairs[(lead - 0xC3) * 64 + trail - 0x80]:
                                                    // a lead C3 to C5 followed by a trail 80 to BF

    friend bool operator==(const Tally&, const Tally&) = default;
};

// Counts p[0, n) into t: the bytes above 127 (with what follows them, where
// that is in the piece), and the pairs that lie wholly in the piece. tally()
// takes the active path's loop, tally_portable() the plain one, which every
// path must agree with.
void tally(Tally& t, const std::uint8_t* p, std::size_t n);
void tally_portable(Tally& t, const std::uint8_t* p, std::size_t n);

// The bytes above 127 in p[0, n). count_high() takes the active path's loop,
// count_high_portable() the plain one, which every path must agree with.
std::uint64_t count_high(const std::uint8_t* p, std::size_t n);
std::uint64_t count_high_portable(const std::uint8_t* p, std::size_t n);

// Where the UTF-8 structure of a text stands: its well-formed multi-byte
// sequences, the bytes above 127 that stand in none, and the sequence under
// way (bytes it still needs, bytes it has, the range its next byte must lie
// in).
struct Utf8Structure {
    std::uint64_t sequences = 0, strays = 0;
    int need = 0, part = 0;
    std::uint8_t low = 0x80, high = 0xBF;

    friend bool operator==(const Utf8Structure&, const Utf8Structure&) = default;
};

// Follows the UTF-8 structure through p[0, n), from where s stands (the
// pieces of a text in order): well-formed sequences as Unicode's table of
// them says (no overlong forms, no surrogates, nothing above U+10FFFF).
// check_utf8() takes the active path's loop, check_utf8_portable() the plain
// one, which every path must agree with.
void check_utf8(Utf8Structure& s, const std::uint8_t* p, std::size_t n);
void check_utf8_portable(Utf8Structure& s, const std::uint8_t* p, std::size_t n);

} // namespace zebulo
