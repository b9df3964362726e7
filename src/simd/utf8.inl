// The loops into and out of UTF-8 over V (16 or 32 bytes; the packing works
// on 16-byte lanes with SSSE3 shuffles). Needs V, ToUtf8, FromUtf8,
// to_utf8_portable, from_utf8_portable, and the tables expand_shuffle (for 8
// bits of letters, the 16 shuffle indices that spread 8 byte pairs lead,
// trail into lead alone for a plain byte and both for a letter) and
// pack_shuffle (for 8 bits of bytes kept, the indices of the kept bytes, first).

// Into UTF-8, with the source's R rows of letters in registers. A vector
// without letters is stored whole; in one with letters, each 8 bytes are
// spread into their leads and trails with one shuffle and stored whole, 16
// bytes (their output never reaches past twice the input read so far plus 16,
// within the 2 * n of the output).
template <int R>
inline std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                           std::uint8_t* out) {
    V::vec delta[R > 0 ? R : 1], trail[R > 0 ? R : 1], nibble[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) {
        delta[k] = V::lanes(t.lead_delta[k]);
        trail[k] = V::lanes(t.trail_row[k]);
        nibble[k] = V::set1(t.row_nibble[k]);
    }
    const V::vec zero = V::set1(0), low = V::set1(0x0F);
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    while (static_cast<std::size_t>(end - p) >= V::width) {
        V::vec x = V::load(p);
        V::vec lo = V::and_(x, low), hi = V::high_half(x);
        V::vec lead = x, tr = zero;
        for (int k = 0; k < R; ++k) {
            V::vec row = V::eq(hi, nibble[k]);
            lead = V::xor_(lead, V::and_(V::shuffle(delta[k], lo), row));
            tr = V::or_(tr, V::and_(V::shuffle(trail[k], lo), row));
        }
        std::uint64_t letters = ~V::bits(V::eq(tr, zero)) & ((std::uint64_t{1} << V::width) - 1);
        if (letters == 0) {
            V::store(o, x);
        } else {
            auto spread = [&o](__m128i pairs, unsigned m) {
                __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(expand_shuffle[m]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(pairs, idx));
                o += 8 + __builtin_popcount(m);
            };
            auto lane = [&](__m128i l, __m128i r, unsigned m) {
                spread(_mm_unpacklo_epi8(l, r), m & 0xFF);
                spread(_mm_unpackhi_epi8(l, r), m >> 8);
            };
            lane(V::template lane<0>(lead), V::template lane<0>(tr), letters & 0xFFFF);
            if constexpr (V::width == 32)
                lane(V::template lane<1>(lead), V::template lane<1>(tr), (letters >> 16) & 0xFFFF);
            p += V::width;
            continue;
        }
        p += V::width;
        o += V::width;
    }
    return static_cast<std::size_t>(o - out) +
           to_utf8_portable(t, p, static_cast<std::size_t>(end - p), o);
}

// Out of UTF-8. Each byte is looked at with the one after it (a second load,
// one byte further): where the two are a letter, the first becomes its code
// and the second is dropped, also when it lies in the next vector. The kept
// bytes of each 8 are packed by one shuffle and stored as 8 bytes; the output
// never runs ahead of the input, so a store reaches no byte not yet loaded.
template <int R = FromUtf8::rows>
inline std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n,
                             std::uint8_t* out) {
    V::vec lead[R], high[R], code[R];
    for (int k = 0; k < R; ++k) {
        lead[k] = V::set1(t.row_lead[k]);
        high[k] = V::set1(t.row_high[k]);
        code[k] = V::lanes(t.row_code[k]);
    }
    const V::vec zero = V::set1(0), low = V::set1(0x0F), c3 = V::set1(0xC3), two = V::set1(2);
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::uint64_t carry = 0; // the first byte of the vector is a trail already taken
    while (static_cast<std::size_t>(end - p) > V::width) {
        V::vec x = V::load(p);
        V::vec d = V::sub(x, c3);
        std::uint64_t leads = V::bits(V::eq(V::min(d, two), d));
        if ((leads | carry) == 0) {
            V::store(o, x);
            p += V::width;
            o += V::width;
            continue;
        }
        V::vec w = V::load(p + 1);
        V::vec lo = V::and_(w, low), hi = V::high_half(w);
        V::vec c = zero;
        for (int k = 0; k < R; ++k) {
            V::vec row = V::and_(V::eq(x, lead[k]), V::eq(hi, high[k]));
            c = V::or_(c, V::and_(V::shuffle(code[k], lo), row));
        }
        V::vec none = V::eq(c, zero);
        std::uint64_t pairs = ~V::bits(none) & all;
        V::vec y = V::or_(V::and_(none, x), c);
        std::uint64_t keep = ~(pairs << 1 | carry) & all;
        carry = pairs >> (V::width - 1);
        auto pack = [&o](__m128i v, unsigned m) {
            __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack_shuffle[m]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, idx));
            o += __builtin_popcount(m);
        };
        auto lane = [&](__m128i v, unsigned m) {
            pack(v, m & 0xFF);
            pack(_mm_unpackhi_epi64(v, v), m >> 8);
        };
        lane(V::template lane<0>(y), keep & 0xFFFF);
        if constexpr (V::width == 32) lane(V::template lane<1>(y), (keep >> 16) & 0xFFFF);
        p += V::width;
    }
    if (carry) ++p;
    return static_cast<std::size_t>(o - out) +
           from_utf8_portable(t, p, static_cast<std::size_t>(end - p), o);
}
