#include "listing.hpp"

#include <cstdint>

namespace zebulo {

namespace {

// The length of the well-formed UTF-8 character at s[0, n), 0 where none
// begins there (overlong forms, surrogates and code points past U+10FFFF
// are not well-formed).
std::size_t utf8_length(const unsigned char* s, std::size_t n) {
    const unsigned c = s[0];
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c < 0xC2) return 0;
    if (c < 0xE0)
        len = 2;
    else if (c < 0xF0) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c < 0xF5) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((s[k] & 0xC0) != 0x80) return 0;
    return len;
}

} // namespace

std::string escaped_name(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '\t')
            out += "\\t", ++i;
        else if (c == '\n')
            out += "\\n", ++i;
        else if (c == '\\')
            out += "\\\\", ++i;
        else if (c < 0x80)
            out += static_cast<char>(c), ++i;
        else if (const std::size_t len = utf8_length(s + i, n - i)) {
            out.append(name.substr(i, len));
            i += len;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

} // namespace zebulo
