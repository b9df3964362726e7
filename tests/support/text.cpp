#include "text.hpp"

namespace zebulo::test {

Bytes sample_text(std::size_t size, std::mt19937& rng) {
    static const Bytes pool = Bytes("Zazolc \xBF\xF3\xB3\x9F\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 "
                                    "\xA5\x8C\xAF\x8F\r\n\r\n=") +
                              Bytes("\x00\xFF", 2);
    Bytes t(size, ' ');
    for (char& c : t) c = pool[rng() % pool.size()];
    return t;
}

} // namespace zebulo::test
