// The counting shape of -auto, 64 bytes at a time: blocks without a byte above
// 127 are skipped; in the others those bytes, each with a bit that tells
// whether an ASCII letter follows it (see Packer), are packed together, 8 at a
// time by a shuffle where pack_by_shuffle is true (every half-lane stored,
// an empty one moving nothing on, so that no branch hangs on how many bytes
// are high) and one by one where not, for the Packer to count, and UTF-8
// letter pairs are picked out by their lead and trail bytes. Needs V, V16,
// POPCNT where pack_by_shuffle, and Tally, Packer, pack_words and
// tally_portable.

// The bytes of one 16-byte lane whose bits are set in m, in order, at o.
inline std::uint8_t* pack_lane(std::uint8_t* o, __m128i lane, unsigned m) {
    const unsigned lo = m & 0xFF, hi = m >> 8;
    V16::store8(o, V16::shuffle(lane, V16::halves(pack_words[lo], 0)));
    o += __builtin_popcount(lo);
    // The indexes of the high half's bytes, 8 up (0x80, no byte, stays above
    // 0x7F).
    const __m128i high_half = V16::add(V16::halves(pack_words[hi], 0), V16::set1(8));
    V16::store8(o, V16::shuffle(lane, high_half));
    return o + __builtin_popcount(hi);
}

inline void tally_vectors(Tally& t, const std::uint8_t* p, std::size_t n) {
    constexpr std::size_t block = 64, per_block = block / V::width;
    const V::vec first_lead = V::set1(0xC3), two = V::set1(2), top = V::set1(0xC0),
                 trail = V::set1(0x80), case_bit = V::set1(0x20), small_a = V::set1('a'),
                 twenty_five = V::set1(25);
    Packer out(t);
    // Where the packed bytes go, kept apart from the Packer so that the
    // stores through it are not taken to touch it.
    std::uint8_t* o = out.o;
    std::size_t i = 0;
    // The trail of a pair at the block's last byte is the byte after it.
    for (; n - i > block; i += block) {
        V::vec x[per_block];
        std::uint64_t high = 0;
        for (std::size_t k = 0; k < per_block; ++k) {
            x[k] = V::load(p + i + k * V::width);
            high |= V::bits(x[k]) << (k * V::width);
        }
        if (high == 0) continue;
        std::uint64_t pairs = 0, letter_next = 0;
        for (std::size_t k = 0; k < per_block; ++k) {
            const std::size_t at = i + k * V::width;
            const V::vec l = V::sub(x[k], first_lead);
            const V::vec is_lead = V::eq(V::min(l, two), l);
            const V::vec next = V::load(p + at + 1);
            const V::vec is_trail = V::eq(V::and_(next, top), trail);
            const V::vec from_a = V::sub(V::or_(next, case_bit), small_a);
            const V::vec before_letter = V::eq(V::min(from_a, twenty_five), from_a);
            pairs |= V::bits(V::and_(is_lead, is_trail)) << (k * V::width);
            if constexpr (pack_by_shuffle) {
                // A byte above 127 keeps its top bit where a letter follows it.
                const V::vec packed = V::xor_(x[k], V::andnot(before_letter, trail));
                const std::uint64_t m = high >> (k * V::width);
                o = pack_lane(o, V::template lane<0>(packed), static_cast<unsigned>(m & 0xFFFF));
                if constexpr (V::width == 32)
                    o = pack_lane(o, V::template lane<1>(packed),
                                  static_cast<unsigned>(m >> 16 & 0xFFFF));
            } else {
                letter_next |= V::bits(before_letter) << (k * V::width);
            }
        }
        if constexpr (!pack_by_shuffle) {
            for (; high != 0; high &= high - 1) {
                const int j = __builtin_ctzll(high);
                *o++ = static_cast<std::uint8_t>((p[i + static_cast<std::size_t>(j)] & 0x7F) |
                                                 (letter_next >> j & 1) << 7);
            }
        }
        for (; pairs != 0; pairs &= pairs - 1) {
            const std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(pairs));
            out.pair(p[j], p[j + 1]);
        }
        out.o = o;
        out.settle();
        o = out.o;
    }
    out.o = o;
    out.finish();
    tally_portable(t, p + i, n - i);
}
