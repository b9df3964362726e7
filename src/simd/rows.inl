// The letter-map row loop over V. Each byte x becomes
// x ^ delta[row of x's high half][x's low half], where the row is one of the
// few that the map touches (LetterMap::Rows); bytes of other rows stay. A
// shuffle looks the low half up in a row's 16 deltas, a comparison of the high
// half keeps the result only for the bytes of that row. Needs V (with
// shuffle: SSSE3 or AVX2), LetterMap, <array> and <utility>.

// The number of rows is a constant, so that the row tables stay in registers.
template <int R> void apply_rows(const LetterMap::Rows& r, std::uint8_t* buf, std::size_t n) {
    V::vec delta[R > 0 ? R : 1], nibble[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) {
        delta[k] = V::lanes(r.row_delta[k]);
        nibble[k] = V::set1(r.row_nibble[k]);
    }
    const V::vec low = V::set1(0x0F);
    std::size_t i = 0;
    for (; i + V::width <= n; i += V::width) {
        V::vec x = V::load(buf + i);
        V::vec lo = V::and_(x, low);
        V::vec hi = V::high_half(x);
        V::vec y = x;
        for (int k = 0; k < R; ++k) {
            V::vec d = V::shuffle(delta[k], lo);
            y = V::xor_(y, V::and_(d, V::eq(hi, nibble[k])));
        }
        V::store(buf + i, y);
    }
    for (; i < n; ++i) {
        int h = buf[i] >> 4;
        for (int k = 0; k < R; ++k)
            if (r.row_nibble[k] == h) buf[i] ^= r.row_delta[k][buf[i] & 15];
    }
}

// The loop made for the map's number of rows, 0 to 16.
template <int... R>
void apply_rows_by_count(const LetterMap::Rows& r, std::uint8_t* buf, std::size_t n,
                         std::integer_sequence<int, R...>) {
    using Loop = void (*)(const LetterMap::Rows&, std::uint8_t*, std::size_t);
    static constexpr Loop loops[] = {apply_rows<R>...};
    loops[r.rows](r, buf, n);
}

// The loop in the shape of the table (which needs the rows alone, not the map).
inline void apply(const std::array<std::uint8_t, 256>&, const LetterMap::Rows& r, std::uint8_t* buf,
                  std::size_t n) {
    apply_rows_by_count(r, buf, n, std::make_integer_sequence<int, 17>());
}
