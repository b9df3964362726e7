// The loops into and out of UTF-8 over V (16 or 32 bytes; spreading and
// packing work on 16-byte lanes with V16). Needs V, V16, pack16 (pack.inl),
// ToUtf8, FromUtf8, max_stretch, to_utf8_portable, from_utf8_portable, <bit>, <utility>, and the
// tables lead_of_form (the lead byte for the high half of a letter's form in one byte) and
// expand_shuffle: for 8 bits of letters, the 16 shuffle indices that spread 8 byte pairs lead,
// trail into the lead alone for a plain byte and both for a letter.

// Into UTF-8, with the source's R rows of letters in registers. A vector
// that holds a byte above 7F that is no letter (where the source has a page)
// goes to the plain loop with the bytes after it: as many as the vector holds
// after a vector that went well, twice as many as the last time after one that
// did not (up to max_stretch), so that in text dense with other characters
// little vector work is wasted, and a lone one costs no more than its vector.
// A vector without letters is stored whole; in one with letters, each 8 bytes
// are spread into their leads and trails with one shuffle and stored whole, 16 bytes (their output
// never reaches past twice the input read so far plus 16, within the 2 * n of the output).
template <int R>
inline std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                           std::uint8_t* out) {
    V::vec form[R > 0 ? R : 1], nibble[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) {
        form[k] = V::lanes(t.row_form[k]);
        nibble[k] = V::set1(t.row_nibble[k]);
    }
    const V::vec zero = V::set1(0), low = V::set1(0x0F), leads = V::lanes(lead_of_form);
    const V::vec six = V::set1(0x3F), top = V::set1(0x80);
    const std::uint64_t page = t.whole_page ? ~std::uint64_t{0} : 0;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::size_t stretch = V::width; // the bytes the plain loop takes at the next fall-back
    while (static_cast<std::size_t>(end - p) >= V::width) {
        V::vec x = V::load(p);
        V::vec lo = V::and_(x, low), hi = V::high_half(x);
        V::vec f = zero;
        for (int k = 0; k < R; ++k)
            f = V::or_(f, V::and_(V::shuffle(form[k], lo), V::eq(hi, nibble[k])));
        V::vec plain = V::eq(f, zero);
        std::uint64_t letters = ~V::bits(plain) & ((std::uint64_t{1} << V::width) - 1);
        if (V::bits(x) & ~letters & page) {
            std::size_t k = std::min(stretch, static_cast<std::size_t>(end - p));
            o += to_utf8_page(t, p, k, o);
            p += k;
            stretch = std::min(2 * stretch, max_stretch);
            continue;
        }
        stretch = V::width;
        if (letters == 0) {
            V::store(o, x);
        } else {
            // A plain byte has the form 0, whose lead is 0.
            V::vec lead = V::or_(V::and_(plain, x), V::shuffle(leads, V::high_half(f)));
            V::vec tr = V::andnot(plain, V::or_(V::and_(f, six), top));
            auto spread = [&o](V16::vec pairs, unsigned m) {
                V16::store(o, V16::shuffle(pairs, V16::load(expand_shuffle[m].data())));
                o += 8 + _mm_popcnt_u32(m);
            };
            auto lane = [&](V16::vec l, V16::vec r, unsigned m) {
                spread(V16::interleave_low(l, r), m & 0xFF);
                spread(V16::interleave_high(l, r), m >> 8);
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

// The loop made for the source's number of rows, 0 to 16.
template <int... R>
std::size_t to_utf8_by_count(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                             std::uint8_t* out, std::integer_sequence<int, R...>) {
    using Loop = std::size_t (*)(const ToUtf8&, const std::uint8_t*, std::size_t, std::uint8_t*);
    static constexpr Loop loops[] = {to_utf8<R>...};
    return loops[t.rows](t, p, n, out);
}

inline std::size_t to_utf8_by_rows(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                                   std::uint8_t* out) {
    return to_utf8_by_count(t, p, n, out, std::make_integer_sequence<int, 17>());
}

// Out of UTF-8, ASCII and the characters that FromUtf8::direct gives a byte
// for. Each byte is looked at with the one after it (a second load, one byte
// further): where the two are a letter, the first becomes its code and the
// second is dropped, also when it lies in the next vector. A vector with
// other bytes above 7F goes to other_characters. The kept bytes of each 16
// are packed (pack16, stores of 8 bytes each); the output never runs ahead of
// the input, so a store reaches no byte not yet loaded.
//
// The unit gives direct_bytes(t, x, lead, leads, lo, hi): x with each byte
// where `lead` is all ones (its bit set in `leads`) replaced by
// t.direct(hi << 8 | lo) for the bytes lo and hi at its position.
//
// other_characters: the vector x at p, where every lead is one of two or three
// bytes (its trails read by two more loads, one and two bytes further, so also
// from the next vector). The sequences are checked and their characters' code
// points made with vector steps; each is then looked up in direct() and its
// byte put in the lead's place (direct_bytes), the trails dropped and the kept
// bytes packed. Gives the end of the output and the trails that lie in the
// next vector in `carry`, or nullptr (nothing written) where the vector holds
// a byte that begins no such character, or a trail of none.
namespace from_utf8_tables {
// For a half byte l or h: (l & 3) << 6, l >> 2, (h & 1) << 2, (h & 3) << 2.
alignas(16) constexpr std::uint8_t up6[16] = {0, 0x40, 0x80, 0xC0, 0, 0x40, 0x80, 0xC0,
                                              0, 0x40, 0x80, 0xC0, 0, 0x40, 0x80, 0xC0};
alignas(16) constexpr std::uint8_t down2[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
alignas(16) constexpr std::uint8_t bit0_up2[16] = {0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4};
alignas(16) constexpr std::uint8_t bits01_up2[16] = {0, 4, 8, 12, 0, 4, 8, 12,
                                                     0, 4, 8, 12, 0, 4, 8, 12};
} // namespace from_utf8_tables

inline std::uint8_t* other_characters(const FromUtf8& t, V::vec x, const std::uint8_t* p,
                                      std::uint64_t high, std::uint64_t& carry, std::uint8_t* o) {
    using namespace from_utf8_tables;
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const V::vec low = V::set1(0x0F), six = V::set1(0x3F), top2 = V::set1(0xC0),
                 trail = V::set1(0x80), e0 = V::set1(0xE0), f0 = V::set1(0xF0);
    const V::vec t1 = V::load(p + 1), t2 = V::load(p + 2);
    const std::uint64_t leads = high & V::bits(V::add(x, x)); // 11xxxxxx
    const V::vec three = V::eq(V::min(x, e0), e0);
    const std::uint64_t threes = V::bits(three);
    const std::uint64_t trail1 = V::bits(V::eq(V::and_(t1, top2), trail)),
                        trail2 = V::bits(V::eq(V::and_(t2, top2), trail));
    const std::uint64_t bad =
        (leads & ~trail1) | (threes & ~trail2) | V::bits(V::eq(V::min(x, f0), f0)) |
        (V::bits(V::eq(x, e0)) & V::bits(V::eq(V::and_(t1, e0), trail))); // overlong
    const std::uint64_t cover = carry | leads << 1 | threes << 2;         // the trails taken
    if (bad || (high & ~(leads | cover) & all)) return nullptr;           // or a trail of no lead
    // The code point of each lead's character: its low and its high byte.
    const V::vec xl = V::and_(x, low), sl = V::and_(t1, low);
    const V::vec lo2 = V::or_(V::shuffle(V::lanes(up6), xl), V::and_(t1, six));
    const V::vec hi2 =
        V::or_(V::shuffle(V::lanes(bit0_up2), V::high_half(x)), V::shuffle(V::lanes(down2), xl));
    const V::vec lo3 = V::or_(V::shuffle(V::lanes(up6), sl), V::and_(t2, six));
    const V::vec hi3 =
        V::or_(V::low_half_up(x), V::or_(V::shuffle(V::lanes(bits01_up2), V::high_half(t1)),
                                         V::shuffle(V::lanes(down2), sl)));
    const V::vec lead = V::eq(V::min(x, top2), top2);
    const V::vec z =
        direct_bytes(t, x, lead, leads, V::or_(V::and_(three, lo3), V::andnot(three, lo2)),
                     V::or_(V::and_(three, hi3), V::andnot(three, hi2)));
    if (V::bits(V::eq(z, V::set1(0))) & leads) return nullptr; // a character direct() lacks
    const std::uint64_t keep = ~cover & all;
    o = pack16(V::template lane<0>(z), keep & 0xFFFF, o);
    if constexpr (V::width == 32) o = pack16(V::template lane<1>(z), (keep >> 16) & 0xFFFF, o);
    carry = cover >> V::width;
    return o;
}

template <int R = FromUtf8::rows>
inline std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n,
                             std::uint8_t* out, std::size_t& written) {
    V::vec key[R], code[R];
    for (int k = 0; k < R; ++k) {
        key[k] = V::set1(t.row_key[k]);
        code[k] = V::lanes(t.row_code[k]);
    }
    const V::vec zero = V::set1(0), low = V::set1(0x0F), c3 = V::set1(0xC3), two = V::set1(2);
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const std::uint8_t* start = p;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::uint64_t carry = 0; // the first bytes of the vector are trails already taken
    // Two bytes past the vector are read: the trails of a lead at its end.
    while (static_cast<std::size_t>(end - p) >= V::width + 2) {
        V::vec x = V::load(p);
        std::uint64_t high = V::bits(x);
        if ((high | carry) == 0) {
            V::store(o, x);
            p += V::width;
            o += V::width;
            continue;
        }
        V::vec d = V::sub(x, c3);
        V::vec is_lead = V::eq(V::min(d, two), d);
        // Letters only where every byte above 7F is a lead of one or follows one.
        const std::uint64_t leads = V::bits(is_lead);
        if (!(high & ~(leads | leads << 1 | carry) & all)) {
            V::vec w = V::load(p + 1);
            // The row of a pair: the lead's low half and the trail's high half.
            V::vec lo = V::and_(w, low), row_of = V::or_(V::low_half_up(x), V::high_half(w));
            V::vec c = zero;
            for (int k = 0; k < R; ++k)
                c = V::or_(c, V::and_(V::shuffle(code[k], lo), V::eq(row_of, key[k])));
            c = V::and_(c, is_lead);
            V::vec none = V::eq(c, zero);
            std::uint64_t pairs = ~V::bits(none) & all;
            if (!(high & ~(pairs | pairs << 1 | carry) & all)) {
                V::vec y = V::or_(V::and_(none, x), c);
                std::uint64_t keep = ~(pairs << 1 | carry) & all;
                carry = pairs >> (V::width - 1);
                o = pack16(V::template lane<0>(y), keep & 0xFFFF, o);
                if constexpr (V::width == 32)
                    o = pack16(V::template lane<1>(y), (keep >> 16) & 0xFFFF, o);
                p += V::width;
                continue;
            }
        }
        std::uint8_t* next = other_characters(t, x, p, high, carry, o);
        if (!next) break;
        o = next;
        p += V::width;
    }
    p += std::popcount(carry);
    std::size_t rest = 0;
    std::size_t used = from_utf8_portable(t, p, static_cast<std::size_t>(end - p), o, rest);
    written = static_cast<std::size_t>(o - out) + rest;
    return static_cast<std::size_t>(p - start) + used;
}
