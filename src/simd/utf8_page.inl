// Into UTF-8 over a stretch where the source's page gives bytes above 7F that
// are no letters, over V (16 or 32 bytes; the forms are put together on
// 16-byte lanes with V16). Needs V, V16, ToUtf8, to_utf8_portable,
// spread_pairs (pack.inl), <array>, <bit>.
//
// Each byte above 7F has two bytes of its form looked up in
// ToUtf8::page_form, in 8 rows of 16 by its high half (as differences): the first (the second
// of a form of three) and the last; a byte below 80 is its own form. Where
// the first is 10xxxxxx the form has three bytes, and begins with the one
// lead ToUtf8::page_lead that all forms of three share; where it is 11xxxxxx
// it has two. A vector with no form of three bytes spreads each 8 bytes into
// their pairs with one shuffle, as the letters do; else each 4 bytes are put
// as 4 groups of the two bytes, the lead and 0, and the bytes their forms
// have packed to the front in order with one shuffle and stored whole, 16
// bytes. A vector begins only with room for 3 * V::width + 4 bytes of output
// (its forms, and the bytes a last store writes past them) within the
// 3 * n + 1 that the plain loop may write; the bytes after the last vector go
// to the plain loop.

// page_group_shuffle[k]: for 4 groups first, last, lead, 0 and k = two bytes
// or more | three bytes << 4 (bit i for group i), the shuffle that packs the
// form of each group: first; first, last; or lead, first, last. The rest
// zero. The packed bytes number 4 + popcount(k).
alignas(16) constexpr auto page_group_shuffle = [] {
    std::array<std::array<std::uint8_t, 16>, 256> t{};
    for (unsigned k = 0; k < 256; ++k) {
        int e = 0;
        for (int i = 0; i < 4; ++i) {
            if (k >> (4 + i) & 1) t[k][e++] = static_cast<std::uint8_t>(4 * i + 2);
            t[k][e++] = static_cast<std::uint8_t>(4 * i);
            if (k >> i & 1) t[k][e++] = static_cast<std::uint8_t>(4 * i + 1);
        }
        while (e < 16) t[k][e++] = 0x80;
    }
    return t;
}();

inline std::size_t to_utf8_page(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                                std::uint8_t* out) {
    // On 16-byte vectors the loop is no faster than the plain one: there the
    // plain loop takes it all, as it does for a page whose forms of three
    // bytes begin differently. The tables are read in the loop, not held in
    // registers, where they do not all fit.
    if (V::width == 16 || t.page_lead == 0) return to_utf8_portable(t, p, n, out);
    const V::vec zero = V::set1(0), top = V::set1(0x80), row = V::set1(16);
    const V::vec lead = V::interleave_low(V::set1(t.page_lead), zero); // lead, 0 in each pair
    const std::uint8_t* end = p + n;
    const std::uint8_t* limit = out + 3 * n + 1;
    std::uint8_t* o = out;
    while (static_cast<std::size_t>(end - p) >= V::width &&
           static_cast<std::size_t>(limit - o) >= 3 * V::width + 4) {
        const V::vec x = V::load(p);
        p += V::width;
        if (V::bits(x) == 0) {
            V::store(o, x);
            o += V::width;
            continue;
        }
        // x ^ 80 + 16 * k (saturating) stays below 80 for the bytes of rows 0
        // to 7 - k (80 to 8F + 16 * (7 - k)), where the shuffle takes table
        // row k; so a byte of row j gets the xor of table rows 0 to 7 - j, its
        // forms. A byte below 80 never does.
        V::vec first = zero, last = zero;
        V::vec index = V::xor_(x, top);
        for (int k = 0; k < 8; ++k, index = V::add_saturated(index, row)) {
            first = V::xor_(first, V::shuffle(V::lanes(t.page_form[0][k]), index));
            last = V::xor_(last, V::shuffle(V::lanes(t.page_form[1][k]), index));
        }
        first = V::or_(first, V::andnot(V::eq(V::and_(x, top), top), x));
        const V::vec three = V::andnot(V::add(first, first), first); // its top bit
        if (V::bits(three) == 0) {
            // As the letters: the pairs first, last spread.
            o = spread_pairs(first, last, V::bits(first), o);
            continue;
        }
        const V::vec ab_low = V::interleave_low(first, last),
                     ab_high = V::interleave_high(first, last);
        const V::vec g0 = V::interleave16_low(ab_low, lead),
                     g1 = V::interleave16_high(ab_low, lead),
                     g2 = V::interleave16_low(ab_high, lead),
                     g3 = V::interleave16_high(ab_high, lead);
        // The index of each group of 4 in a byte: 4 bits two bytes or more,
        // 4 bits three (0, 1 of lane 0 and 2, 3 of lane 1 in the first 4
        // groups, and so on in the next).
        const std::uint64_t k01 = V::bits(V::interleave32_low(first, three)),
                            k23 = V::bits(V::interleave32_high(first, three));
        auto group = [&](V16::vec g, std::uint64_t k) {
            V16::store(o, V16::shuffle(g, V16::load(page_group_shuffle[k].data())));
            o += 4 + std::popcount(k);
        };
        group(V::template lane<0>(g0), k01 & 0xFF);
        group(V::template lane<0>(g1), k01 >> 8 & 0xFF);
        group(V::template lane<0>(g2), k23 & 0xFF);
        group(V::template lane<0>(g3), k23 >> 8 & 0xFF);
        if constexpr (V::width == 32) {
            group(V::template lane<1>(g0), k01 >> 16 & 0xFF);
            group(V::template lane<1>(g1), k01 >> 24 & 0xFF);
            group(V::template lane<1>(g2), k23 >> 16 & 0xFF);
            group(V::template lane<1>(g3), k23 >> 24 & 0xFF);
        }
    }
    return static_cast<std::size_t>(o - out) +
           to_utf8_portable(t, p, static_cast<std::size_t>(end - p), o);
}
