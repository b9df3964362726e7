// The loop of --survey's counts (see survey.hpp): LF, CR and CR LF counted in
// byte lanes, the rare bytes ("=" and Ctrl-Z) handed one by one to
// Survey::rare. Needs V, byte_sum(V::vec) (the sum of
// its bytes), Survey, <cstddef>, <cstdint>. Counts p[from, upto) for some
// upto <= n and gives upto; from >= 1, since the byte before each is read.

struct SurveyStep {
    typename V::vec lfs, crs, pairs;

    // The vector at p + i: its counts into the lanes; gives its rare bytes.
    typename V::vec at(const std::uint8_t* p, std::size_t i) {
        const typename V::vec v = V::load(p + i);
        const typename V::vec is_lf = V::eq(v, V::set1('\n')), is_cr = V::eq(v, V::set1('\r'));
        const typename V::vec after_cr = V::eq(V::load(p + i - 1), V::set1('\r'));
        lfs = V::sub(lfs, is_lf);
        crs = V::sub(crs, is_cr);
        pairs = V::sub(pairs, V::and_(is_lf, after_cr));
        return V::or_(V::eq(v, V::set1('=')), V::eq(v, V::set1(0x1A)));
    }
};

std::size_t survey_vectors(Survey& s, Survey::Lines& lines, const std::uint8_t* p, std::size_t from,
                           std::size_t n) {
    auto rare = [&](typename V::vec r, std::size_t i) {
        for (std::uint64_t b = V::bits(r); b; b &= b - 1)
            s.rare(p, n, i + static_cast<std::size_t>(__builtin_ctzll(b)));
    };
    std::size_t i = from;
    while (i + V::width <= n) {
        // Byte lanes count at most 255 before they are added up.
        SurveyStep step{V::set1(0), V::set1(0), V::set1(0)};
        const std::size_t stop = std::min(n, i + 254 * V::width);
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
    }
    if (i > from) lines.last_cr = p[i - 1] == '\r';
    return i;
}
