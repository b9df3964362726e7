#include "line_ends.hpp"

#include <cstring>

namespace zebulo {

namespace {

// The next CR or LF in [p, end), or end.
inline const std::uint8_t* next_line_byte(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

} // namespace

std::size_t LineEnds::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    if (mode_ == LineEnd::keep) {
        if (out != in) std::memmove(out, in, n);
        if (n) after_cr_ = in[n - 1] == '\r';
        return n;
    }
    const std::uint8_t* p = in;
    const std::uint8_t* end = in + n;
    std::uint8_t* o = out;
    while (p < end) {
        const std::uint8_t* stop = next_line_byte(p, end);
        std::size_t run = static_cast<std::size_t>(stop - p);
        if (run) {
            if (o != p) std::memmove(o, p, run);
            o += run;
            after_cr_ = false;
        }
        p = stop;
        if (p == end) break;
        bool cr = *p++ == '\r';
        if (cr || !after_cr_) {
            switch (mode_) {
            case LineEnd::lf: *o++ = '\n'; break;
            case LineEnd::cr: *o++ = '\r'; break;
            default:
                *o++ = '\r';
                *o++ = '\n';
                break;
            }
        }
        after_cr_ = cr;
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace zebulo
