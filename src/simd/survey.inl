// The loop of --survey's counts (see survey.hpp): LF, CR and CR LF counted
// by vectors, the rare bytes (other controls than TAB, LF and CR, and "=")
// handed one by one to Survey::rare. Needs V, Survey, <cstddef>, <cstdint>.
// Gives where it stopped: the first byte of a last part shorter than a vector.

std::size_t survey_vectors(Survey& s, Survey::Lines& lines, const std::uint8_t* p, std::size_t n) {
    const typename V::vec lf = V::set1('\n'), cr = V::set1('\r'), tab = V::set1('\t'),
                          eq = V::set1('='), top = V::set1(0x1F);
    std::uint64_t carry = lines.last_cr;
    std::size_t i = 0;
    for (; i + V::width <= n; i += V::width) {
        const typename V::vec v = V::load(p + i);
        const typename V::vec is_lf = V::eq(v, lf), is_cr = V::eq(v, cr);
        const typename V::vec control = V::eq(V::min(v, top), v);
        const typename V::vec rare =
            V::or_(V::andnot(V::or_(V::or_(is_lf, is_cr), V::eq(v, tab)), control), V::eq(v, eq));
        const std::uint64_t l = V::bits(is_lf), r = V::bits(is_cr);
        lines.lf += static_cast<std::uint64_t>(__builtin_popcountll(l));
        lines.cr += static_cast<std::uint64_t>(__builtin_popcountll(r));
        lines.pairs += static_cast<std::uint64_t>(__builtin_popcountll(((r << 1) | carry) & l));
        carry = r >> (V::width - 1);
        for (std::uint64_t b = V::bits(rare); b; b &= b - 1)
            s.rare(p, n, i + static_cast<std::size_t>(__builtin_ctzll(b)));
    }
    lines.last_cr = carry != 0;
    return i;
}
