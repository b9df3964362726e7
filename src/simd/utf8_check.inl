// The UTF-8 structure (check_utf8), by table look-ups. Needs, from the
// including code: check_utf8_bytes() and before_cut_sequence() (parts.hpp), and
// a width W with vec, width, table(16 bytes, in each 16-byte lane), set1,
// load, mask (the top bit of each byte), zero, prev<N> (the vector N bytes
// back, across the block before), subs (unsigned, saturated), and_, or_,
// xor_, shuffle, srli4 and slli1 (shifts within 16-bit lanes), none (all bytes zero)
// and tail_max (bytes FF but for EF, DF, BF last).
// The UTF-8 structure, a vector at a time: each block is checked against
// the one before by three table look-ups (the high and low half of the byte
// before, the high half of the byte itself), which flag every ill-formed pair
// of bytes, and by where the bytes two and three back demand a trail. The
// blocks are taken while they are well-formed, counting their leads; the
// first block that is not, and a sequence cut at the end, are left to the
// byte-by-byte loop.
template <class W> struct LookupSkip {
    std::size_t operator()(Utf8Structure& s, const std::uint8_t* p, std::size_t from,
                           std::size_t n) const {
        constexpr std::uint8_t too_short = 1 << 0, too_long = 1 << 1, overlong_3 = 1 << 2,
                               too_large = 1 << 3, surrogate = 1 << 4, overlong_2 = 1 << 5,
                               too_large_1000 = 1 << 6, overlong_4 = 1 << 6, two_trails = 1 << 7;
        constexpr std::uint8_t carry = too_short | too_long | two_trails;
        const typename W::vec first_high =
            W::table({too_long, too_long, too_long, too_long, too_long, too_long, too_long,
                      too_long, two_trails, two_trails, two_trails, two_trails,
                      too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
                      too_short | too_large | too_large_1000 | overlong_4});
        constexpr std::uint8_t large = carry | too_large | too_large_1000;
        const typename W::vec first_low =
            W::table({carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry,
                      carry, carry | too_large, large, large, large, large, large, large, large,
                      large, large | surrogate, large, large});
        constexpr std::uint8_t trail_bits = too_long | overlong_2 | two_trails;
        const typename W::vec second_high = W::table(
            {too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
             trail_bits | overlong_3 | too_large_1000 | overlong_4,
             trail_bits | overlong_3 | too_large, trail_bits | surrogate | too_large,
             trail_bits | surrogate | too_large, too_short, too_short, too_short, too_short});
        const typename W::vec nibble = W::set1(0x0F);
        auto high_half = [&](typename W::vec v) { return W::and_(W::srli4(v), nibble); };
        typename W::vec before = W::zero(), incomplete = W::zero();
        // A sequence left under way at a block's end: a lead of four bytes
        // among its last three, of three among its last two, of two last.
        const typename W::vec tail_max = W::tail_max();
        // One block that holds a byte above 127: false where it is not
        // well-formed.
        auto block = [&](const typename W::vec x) {
            const typename W::vec prev1 = W::template prev<1>(x, before),
                                  prev2 = W::template prev<2>(x, before),
                                  prev3 = W::template prev<3>(x, before);
            const typename W::vec pairs =
                W::and_(W::and_(W::shuffle(first_high, high_half(prev1)),
                                W::shuffle(first_low, W::and_(prev1, nibble))),
                        W::shuffle(second_high, high_half(x)));
            const typename W::vec third = W::subs(prev2, W::set1(0xE0 - 0x80)),
                                  fourth = W::subs(prev3, W::set1(0xF0 - 0x80));
            const typename W::vec must_trail = W::and_(W::or_(third, fourth), W::set1(0x80));
            if (!W::none(W::xor_(must_trail, pairs))) return false;
            s.sequences += static_cast<std::uint64_t>(
                __builtin_popcount(static_cast<unsigned>(W::mask(x) & W::mask(W::slli1(x)))));
            incomplete = W::subs(x, tail_max);
            before = x;
            return true;
        };
        // Four blocks at a time are stepped over where they are ASCII; the
        // others are looked up whole, ASCII blocks among them too, since
        // text that mixes the two would leave a branch on each block to
        // chance.
        constexpr std::size_t four = 4 * W::width;
        std::size_t i = from;
        while (i + four <= n) {
            const typename W::vec a = W::load(p + i), b = W::load(p + i + W::width),
                                  c = W::load(p + i + 2 * W::width),
                                  d = W::load(p + i + 3 * W::width);
            if (W::mask(W::or_(W::or_(a, b), W::or_(c, d))) == 0) { // ASCII
                if (!W::none(incomplete)) break;
                before = d;
                i += four;
                continue;
            }
            if (!block(a)) break;
            i += W::width;
            if (!block(b)) break;
            i += W::width;
            if (!block(c)) break;
            i += W::width;
            if (!block(d)) break;
            i += W::width;
        }
        if (i + four > n)
            for (; i + W::width <= n && block(W::load(p + i)); i += W::width) {
            }
        return before_cut_sequence(s, p, from, i);
    }
};
