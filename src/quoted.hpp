// Simplified quoted-printable decoding ("=XX" and soft line breaks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zebulo {

struct Decoded {
    std::size_t produced; // decoded bytes now at buf[0, produced)
    std::size_t consumed; // input bytes used up; the rest (at most 2) is given back
};

// Decodes buf[0, n) in place. Rules:
//   "=" hex hex      => that byte, not examined again ("=3D41" gives "=41")
//   "=" LF, "=" CR LF => nothing (soft line break)
//   any other "="    => "=" itself; the bytes after it are read again ("==41" gives "=A")
// Without `at_end`, an "=" that the next byte may still decide (the last byte
// of buf, or the last but one before a hexadecimal digit or a CR) is left
// unconsumed, with what follows it, for the next block; "=" before any other
// last byte is "=" itself at once. With `at_end` such an "=" and the bytes
// after it are written as they stand.
Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end);

} // namespace zebulo
