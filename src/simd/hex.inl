// The chunk shape of "=XX" decoding: every byte of a vector is taken as a
// possible "=" and the two bytes after it as its digits or line break, all at
// once; the kept bytes are packed by pack16 (pack.inl). Needs V, V16, pack16,
// and Decoded and decode_portable.

// The hexadecimal value of each byte of x; `ok` tells the digits.
inline V::vec digits(V::vec x, V::vec& ok) {
    V::vec num = V::sub(x, V::set1('0'));
    V::vec is_num = V::eq(V::min(num, V::set1(9)), num);
    V::vec let = V::sub(V::or_(x, V::set1(0x20)), V::set1('a'));
    V::vec is_let = V::eq(V::min(let, V::set1(5)), let);
    ok = V::or_(is_num, is_let);
    return V::or_(V::and_(is_num, num), V::andnot(is_num, V::add(let, V::set1(10))));
}

// A vector's bytes from p: the decoded bytes and the masks of hex sequences
// and of soft line breaks ("=" LF and "=" CR LF), one bit per byte, set at the
// "=".
struct Chunk {
    V::vec bytes;
    std::uint64_t hex, soft1, soft2;
};

inline Chunk chunk(const std::uint8_t* p) {
    V::vec v0 = V::load(p), v1 = V::load(p + 1), v2 = V::load(p + 2);
    V::vec ok1, ok2;
    V::vec d1 = digits(v1, ok1), d2 = digits(v2, ok2);
    V::vec at = V::eq(v0, V::set1('='));
    V::vec hex = V::and_(at, V::and_(ok1, ok2));
    V::vec value = V::or_(V::low_half_up(d1), d2);
    V::vec lf = V::set1('\n');
    std::uint64_t atm = V::bits(at);
    Chunk c;
    c.bytes = V::or_(V::and_(hex, value), V::andnot(hex, v0));
    c.hex = V::bits(hex);
    c.soft1 = atm & V::bits(V::eq(v1, lf));
    c.soft2 = atm & V::bits(V::eq(v1, V::set1('\r'))) & V::bits(V::eq(v2, lf));
    return c;
}

// The bytes that the sequences of a chunk use up, as bits; those past the
// chunk's width belong to the next one.
inline std::uint64_t dropped(std::uint64_t hex, std::uint64_t soft1, std::uint64_t soft2) {
    return hex << 1 | hex << 2 | soft1 | soft1 << 1 | soft2 | soft2 << 1 | soft2 << 2;
}

// Stores of 8 bytes at o never reach input not yet read, since output never
// runs ahead of input.
inline Decoded decode(std::uint8_t* buf, std::size_t n, bool at_end) {
    std::size_t in = 0;
    std::uint8_t* o = buf;
    std::uint64_t carry = 0;
    while (n - in >= V::width + 2) {
        Chunk c = chunk(buf + in);
        std::uint64_t drop = carry | dropped(c.hex, c.soft1, c.soft2);
        carry = drop >> V::width;
        o = pack16(V::lane<0>(c.bytes), static_cast<unsigned>(~drop & 0xFFFF), o);
        if constexpr (V::width == 32)
            o = pack16(V::lane<1>(c.bytes), static_cast<unsigned>(~drop >> 16 & 0xFFFF), o);
        in += V::width;
    }
    in += static_cast<std::size_t>(_mm_popcnt_u64(carry)); // 0, 1 or 2 bytes, from the start
    return decode_portable(buf, in, static_cast<std::size_t>(o - buf), n, at_end);
}
