// The block loops, one table per code path. Each path's unit
// (src/kernels/<path>.cpp) compiles the loops written in its instructions, all
// inside its target region, and fills its table with them; for a step it has
// no loop of its own for, its table points at a plainer path's loop. A
// transformation calls through the active path's table once per block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cpu.hpp"
#include "letters.hpp"
#include "line_ends.hpp"
#include "quoted.hpp"

namespace zebulo {

struct Tally;
struct Utf8Structure;
struct ToUtf8;
struct FromUtf8;

// Whether c is an ASCII letter, a to z or A to Z (what the tally counts
// after a byte above 127, and what the guess reads words of).
constexpr bool ascii_letter(std::uint8_t c) {
    return static_cast<std::uint8_t>((c | 0x20) - 'a') < 26;
}

namespace kernels {

// The shape of each step's loop.
using ByteMap = std::array<std::uint8_t, 256>;
// Maps buf[0, n) in place (the map, and the same split by rows).
using LettersLoop = void(const ByteMap& map, const LetterMap::Rows& rows, std::uint8_t* buf,
                         std::size_t n);
// decode_quoted (quoted.hpp).
using QuotedLoop = Decoded(std::uint8_t* buf, std::size_t n, bool at_end);
// Converts [p, end) into o, which is p itself when in_place; returns the end
// of the output (LineEnds::convert).
using LineEndsLoop = std::uint8_t*(LineEnd mode, bool in_place, bool& after_cr,
                                   const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o);
// to_utf8_blocks and from_utf8_blocks (utf8.hpp).
using ToUtf8Loop = std::size_t(const ToUtf8& t, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out);
using FromUtf8Loop = std::size_t(const FromUtf8& t, const std::uint8_t* in, std::size_t n,
                                 std::uint8_t* out, std::size_t& written);
// tally (counting.hpp).
using TallyLoop = void(Tally& t, const std::uint8_t* p, std::size_t n);
// check_utf8 (counting.hpp).
using Utf8CheckLoop = void(Utf8Structure& s, const std::uint8_t* p, std::size_t n);
// count_high (counting.hpp).
using HighCountLoop = std::uint64_t(const std::uint8_t* p, std::size_t n);

// A loop and the path whose instructions it is written in.
template <class Loop> struct Entry {
    Loop* run;
    Path written_for;
};

// The loops that one path runs. A new step adds its shape above, a field here
// (initialised in every path's table: a table that leaves it out is warned
// about) and a line in runs_within_path.
struct Table {
    Path path;
    Entry<LettersLoop> letters;         // the byte map between two byte standards
    Entry<QuotedLoop> quoted;           // "=XX" decoding
    Entry<LineEndsLoop> line_ends;      // line ends in the LF and CR forms
    Entry<LineEndsLoop> line_ends_crlf; // line ends in the CR LF form
    Entry<ToUtf8Loop> to_utf8;          // letters into UTF-8
    Entry<FromUtf8Loop> from_utf8;      // letters out of UTF-8
    Entry<TallyLoop> tally;             // counting the bytes above 127 for -auto
    Entry<Utf8CheckLoop> utf8_check;    // following the UTF-8 structure for -auto
    Entry<HighCountLoop> high_count;    // the bytes above 127 of text -auto does not tally
};

// No loop of the table is written for a path above the table's own (each
// path's processors run every plainer path). Each unit checks its table.
constexpr bool runs_within_path(const Table& t) {
    const Path loops[] = {
        t.letters.written_for,        t.quoted.written_for,     t.line_ends.written_for,
        t.line_ends_crlf.written_for, t.to_utf8.written_for,    t.from_utf8.written_for,
        t.tally.written_for,          t.utf8_check.written_for, t.high_count.written_for};
    for (Path p : loops)
        if (p > t.path) return false;
    return true;
}

extern const Table portable_table;
#if defined(__x86_64__)
extern const Table sse2_table;
extern const Table ssse3_table;
extern const Table avx2_table;
extern const Table avx512_table;
#endif

// The table of path p; on a processor other than x86-64 every path is the
// portable one (and use_path takes none of the others there).
inline const Table& table_for(Path p) {
#if defined(__x86_64__)
    static constexpr const Table* tables[] = {&portable_table, &sse2_table, &ssse3_table,
                                              &avx2_table, &avx512_table};
    static_assert(std::size(tables) == std::size(all_paths));
    return *tables[static_cast<std::size_t>(p)];
#else
    (void)p;
    return portable_table;
#endif
}

// The table of the active path.
inline const Table& active() {
    return table_for(active_path());
}

} // namespace kernels

} // namespace zebulo
