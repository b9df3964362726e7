/*
 * Builds random test inputs from the caller's generator. Taking remainders of its raw numbers, not
 * library distributions, lets one seed give the same bytes with any standard library. The calls
 * share the generator's state, so their order matters too.
 */
#include "text.hpp"

namespace zebulo::test {

Bytes sample_text(std::size_t size, std::mt19937& rng) {
    // The NUL is added with an explicit length, since a plain literal would end at it.
    static const Bytes pool = Bytes("Zazolc \xBF\xF3\xB3\x9F\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 "
                                    "\xA5\x8C\xAF\x8F\r\n\r\n=") +
                              Bytes("\x00\xFF", 2);
    Bytes t(size, ' ');
    for (char& c : t) c = pool[rng() % pool.size()];
    return t;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
}

Bytes random_text(std::mt19937& rng, std::size_t n, const Bytes& pool) {
    Bytes t(n, '\0');
    for (char& c : t) c = rng() % 4 ? pool[rng() % pool.size()] : static_cast<char>(rng() % 256);
    return t;
}

Bytes random_lines(std::mt19937& rng, std::size_t lines, const std::vector<Bytes>& words) {
    Bytes text;
    for (std::size_t i = 0; i < lines; ++i) {
        // 0 gives a line without words; otherwise `words` must not be empty, or the remainder
        // below divides by zero.
        std::size_t n = rng() % 40;
        for (std::size_t w = 0; w < n; ++w) {
            text += words[rng() % words.size()];
            text += ' ';
        }
        if (rng() % 5 == 0) text += "   ";
        text += '\n';
    }
    return text;
}

} // namespace zebulo::test
