// A deliberately simple rendering of the conversion rules, one byte at a time,
// the way the rules are stated: a reader that gives bytes back, the line-end
// rule on the previous character, and a scan of the 18 positions per letter.
// The fast block code must agree with it on every input.
#pragma once

#include <cstdint>
#include <string>

#include "letters.hpp"
#include "line_ends.hpp"

namespace zebulo::test {

struct Reference {
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    const LetterTable* from = nullptr; // both set, or neither
    const LetterTable* to = nullptr;

    std::string operator()(const std::string& input) const {
        std::size_t pos = 0;
        auto read = [&](int& c) {
            if (pos >= input.size()) return false;
            c = static_cast<unsigned char>(input[pos++]);
            return true;
        };
        auto value = [](int c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        // Next character, or -1 at the end.
        auto get_char = [&]() -> int {
            for (;;) {
                int znak;
                if (!read(znak)) return -1;
                if (!mime || znak != '=') return znak;
                int z1, z2;
                if (!read(z1)) return '=';
                if (z1 == '\n') continue;
                if (!read(z2)) {
                    pos -= 1;
                    return '=';
                }
                if (z1 == '\r' && z2 == '\n') continue;
                int hi = value(z1), lo = value(z2);
                if (hi >= 0 && lo >= 0) return hi * 16 + lo;
                pos -= 2;
                return '=';
            }
        };
        std::string out;
        int znak = 0, pznak = 0;
        for (;;) {
            pznak = znak;
            int c = get_char();
            if (c < 0) break;
            znak = c;
            if (znak == '\n' || znak == '\r') {
                if (conv == LineEnd::keep) {
                    out += static_cast<char>(znak);
                } else if (znak == '\r' || pznak != '\r') {
                    if (conv == LineEnd::lf) out += '\n';
                    if (conv == LineEnd::cr) out += '\r';
                    if (conv == LineEnd::crlf) out += "\r\n";
                }
                continue;
            }
            if (from && to) {
                for (std::size_t k = 0; k < letter_count; ++k) {
                    if ((*from)[k] == znak) {
                        znak = (*to)[k];
                        break;
                    }
                }
            }
            out += static_cast<char>(znak);
        }
        return out;
    }
};

} // namespace zebulo::test
