// Packing: the bytes of a 16-byte vector that a mask keeps, stored one after
// another, 8 at a time by a shuffle from a table; and spreading, its other way.
// Needs V, V16 and a region with SSSE3 and POPCNT, expand_shuffle (parts.hpp),
// and <array>, <bit>, <cstring>.

// For each set of kept bytes of 8 (bit i for byte i) the positions to move to
// the front, 0x80 (nothing) after.
constexpr std::array<std::array<std::uint8_t, 8>, 256> pack_table = [] {
    std::array<std::array<std::uint8_t, 8>, 256> t{};
    for (std::size_t k = 0; k < 256; ++k) {
        std::size_t o = 0;
        for (std::uint8_t i = 0; i < 8; ++i)
            if (k >> i & 1) t[k][o++] = i;
        for (; o < 8; ++o) t[k][o] = 0x80;
    }
    return t;
}();

// Stores the bytes of `bytes` whose bit is set in `keep` (16 bits) one after
// another at o; returns the end. May write up to 16 bytes from o, whatever
// `keep` says.
inline std::uint8_t* pack16(V16::vec bytes, unsigned keep, std::uint8_t* o) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, pack_table[keep & 255].data(), 8);
    std::memcpy(&hi, pack_table[keep >> 8 & 255].data(), 8);
    V16::vec idx = V16::add(V16::halves(lo, hi), V16::halves(0, 0x0808080808080808)); // 8..15
    V16::vec packed = V16::shuffle(bytes, idx);
    V16::store8(o, packed);
    o += _mm_popcnt_u32(keep & 255);
    V16::store8(o, V16::high8(packed));
    return o + _mm_popcnt_u32(keep >> 8 & 255);
}

// Spreading, the other way: each byte of `first` followed by its byte of
// `second` where its bit is set in `two` (a form of two bytes), in order, at
// o; returns their end. Each 8 bytes take one shuffle (expand_shuffle) and a
// store of 16, which may write up to 16 bytes past the end.
inline std::uint8_t* spread_pairs(V::vec first, V::vec second, std::uint64_t two, std::uint8_t* o) {
    const V::vec low = V::interleave_low(first, second), high = V::interleave_high(first, second);
    auto spread = [](std::uint8_t* at, V16::vec pairs, std::uint64_t m) {
        V16::store(at, V16::shuffle(pairs, V16::load(expand_shuffle[m & 0xFF].data())));
    };
    spread(o, V::template lane<0>(low), two);
    spread(o + 8 + std::popcount(two & 0xFF), V::template lane<0>(high), two >> 8);
    if constexpr (V::width == 32) {
        spread(o + 16 + std::popcount(two & 0xFFFF), V::template lane<1>(low), two >> 16);
        spread(o + 24 + std::popcount(two & 0xFFFFFF), V::template lane<1>(high), two >> 24);
    }
    return o + V::width + std::popcount(two & ((std::uint64_t{1} << V::width) - 1));
}
