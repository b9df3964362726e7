// The loop of --survey's counts (see survey.hpp): LF, CR and CR LF, "=XX"
// and soft breaks counted in byte lanes, Ctrl-Z handed to Survey::rare.
// Needs V, byte_sum(V::vec) (the sum of its bytes), Survey, <algorithm>,
// <cstddef>, <cstdint>. Counts p[from, upto) for some upto <= n and gives
// upto; from >= 1, since the byte before each is read, and the two bytes
// after each are read too.

struct SurveyStep {
    typename V::vec lfs, crs, pairs, quoted, soft;

    // 0xFF where b is a hexadecimal digit (either case).
    static typename V::vec hex_digit(typename V::vec b) {
        const typename V::vec d = V::sub(b, V::set1('0'));
        const typename V::vec l = V::sub(V::or_(b, V::set1(0x20)), V::set1('a'));
        return V::or_(V::eq(V::min(d, V::set1(9)), d), V::eq(V::min(l, V::set1(5)), l));
    }

    // The vector at p + i: its counts into the lanes; gives its Ctrl-Zs.
    typename V::vec at(const std::uint8_t* p, std::size_t i) {
        const typename V::vec v = V::load(p + i);
        const typename V::vec lf = V::set1('\n'), cr = V::set1('\r');
        const typename V::vec is_lf = V::eq(v, lf), is_cr = V::eq(v, cr);
        const typename V::vec after_cr = V::eq(V::load(p + i - 1), cr);
        lfs = V::sub(lfs, is_lf);
        crs = V::sub(crs, is_cr);
        pairs = V::sub(pairs, V::and_(is_lf, after_cr));
        const typename V::vec equals = V::eq(v, V::set1('='));
        if (V::bits(equals)) {
            const typename V::vec a = V::load(p + i + 1), b = V::load(p + i + 2);
            quoted = V::sub(quoted, V::and_(equals, V::and_(hex_digit(a), hex_digit(b))));
            const typename V::vec line = V::or_(V::eq(a, lf), V::and_(V::eq(a, cr), V::eq(b, lf)));
            soft = V::sub(soft, V::and_(equals, line));
        }
        return V::eq(v, V::set1(0x1A));
    }
};

std::size_t survey_vectors(Survey& s, Survey::Lines& lines, const std::uint8_t* p, std::size_t from,
                           std::size_t n) {
    auto rare = [&](typename V::vec r, std::size_t i) {
        for (std::uint64_t b = V::bits(r); b; b &= b - 1)
            s.rare(p, n, i + static_cast<std::size_t>(__builtin_ctzll(b)));
    };
    if (n < 2) return from;
    const std::size_t end = n - 2; // the vectors end two bytes before the piece
    std::size_t i = from;
    while (i + V::width <= end) {
        // Byte lanes count at most 255 before they are added up.
        const typename V::vec zero = V::set1(0);
        SurveyStep step{zero, zero, zero, zero, zero};
        const std::size_t stop = std::min(end, i + 254 * V::width);
        for (; i + 2 * V::width <= stop; i += 2 * V::width) {
            const typename V::vec a = step.at(p, i), b = step.at(p, i + V::width);
            if (V::bits(V::or_(a, b))) {
                rare(a, i);
                rare(b, i + V::width);
            }
        }
        if (i + V::width <= stop) {
            rare(step.at(p, i), i);
            i += V::width;
        }
        lines.lf += byte_sum(step.lfs);
        lines.cr += byte_sum(step.crs);
        lines.pairs += byte_sum(step.pairs);
        lines.quoted += byte_sum(step.quoted);
        lines.soft += byte_sum(step.soft);
    }
    if (i > from) lines.last_cr = p[i - 1] == '\r';
    return i;
}
