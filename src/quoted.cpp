#include "quoted.hpp"

#include <cstring>

namespace zebulo {

Decoded decode_quoted(std::uint8_t* buf, std::size_t n, bool at_end) {
    std::size_t in = 0, out = 0;
    while (in < n) {
        auto* eq = static_cast<std::uint8_t*>(std::memchr(buf + in, '=', n - in));
        std::size_t run = (eq ? static_cast<std::size_t>(eq - buf) : n) - in;
        if (out != in) std::memmove(buf + out, buf + in, run);
        out += run;
        in += run;
        if (!eq) break;

        // buf[in] is "=". Decoded bytes never overtake the input, so out <= in.
        std::size_t left = n - in;
        if (left >= 2 && buf[in + 1] == '\n') {
            in += 2;
            continue;
        }
        if (left >= 3) {
            std::uint8_t z1 = buf[in + 1], z2 = buf[in + 2];
            if (z1 == '\r' && z2 == '\n') {
                in += 3;
                continue;
            }
            int wynik = hex(z1, z2);
            if (wynik >= 0) {
                buf[out++] = static_cast<std::uint8_t>(wynik);
                in += 3;
            } else {
                buf[out++] = '=';
                in += 1;
            }
            continue;
        }
        if (!at_end) return {out, in};
        buf[out++] = '=';
        in += 1;
    }
    return {out, in};
}

} // namespace zebulo
