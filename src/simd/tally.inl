// The counting shape of -auto: vectors without a byte above 127 are skipped;
// in the others those bytes, each with a bit that tells whether an ASCII
// letter follows it (see Packer), are packed together, 8 at a time by a shuffle
// where pack_by_shuffle is true and one by one where not, for the Packer to
// count, and UTF-8 letter pairs are picked out by their lead and trail bytes.
// Needs V, V16, POPCNT where pack_by_shuffle, and Tally, Packer, pack_words and
// tally_portable.

// The bytes of one 16-byte lane whose bits are set in m, in order, at out.
inline void pack_lane(Packer& out, __m128i lane, unsigned m) {
    const unsigned lo = m & 0xFF, hi = m >> 8;
    V16::store8(out.o, V16::shuffle(lane, V16::halves(pack_words[lo], 0)));
    out.o += __builtin_popcount(lo);
    V16::store8(out.o, V16::shuffle(V16::high8(lane), V16::halves(pack_words[hi], 0)));
    out.o += __builtin_popcount(hi);
}

inline void tally_vectors(Tally& t, const std::uint8_t* p, std::size_t n) {
    const V::vec first_lead = V::set1(0xC3), two = V::set1(2), top = V::set1(0xC0),
                 trail = V::set1(0x80), case_bit = V::set1(0x20), small_a = V::set1('a'),
                 twenty_five = V::set1(25), low7 = V::set1(0x7F);
    Packer out(t);
    std::size_t i = 0;
    // The trail of a pair at the vector's last byte is the byte after it.
    for (; n - i > V::width; i += V::width) {
        const V::vec x = V::load(p + i);
        std::uint64_t high = V::bits(x);
        if (high == 0) continue;
        const V::vec l = V::sub(x, first_lead);
        const V::vec is_lead = V::eq(V::min(l, two), l);
        const V::vec next = V::load(p + i + 1);
        const V::vec is_trail = V::eq(V::and_(next, top), trail);
        const V::vec from_a = V::sub(V::or_(next, case_bit), small_a);
        const V::vec before_letter = V::eq(V::min(from_a, twenty_five), from_a);
        const V::vec packed = V::or_(V::and_(x, low7), V::and_(before_letter, trail));
        for (std::uint64_t m = V::bits(V::and_(is_lead, is_trail)); m != 0; m &= m - 1) {
            const std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(m));
            out.pair(p[j], p[j + 1]);
        }
        if constexpr (pack_by_shuffle) {
            pack_lane(out, V::template lane<0>(packed), static_cast<unsigned>(high & 0xFFFF));
            if constexpr (V::width == 32)
                pack_lane(out, V::template lane<1>(packed), static_cast<unsigned>(high >> 16));
        } else {
            const std::uint64_t letter_next = V::bits(before_letter);
            for (; high != 0; high &= high - 1) {
                const int j = __builtin_ctzll(high);
                *out.o++ = static_cast<std::uint8_t>((p[i + static_cast<std::size_t>(j)] & 0x7F) |
                                                     (letter_next >> j & 1) << 7);
            }
        }
        out.settle();
    }
    out.finish();
    tally_portable(t, p + i, n - i);
}
