// The loops into and out of UTF-8 over V (16 or 32 bytes; spreading and
// packing work on 16-byte lanes with V16). Needs V, V16, pack16 and
// spread_pairs (pack.inl), to_utf8_page (utf8_page.inl), ToUtf8, FromUtf8,
// max_stretch, to_utf8_portable, from_utf8_portable, <bit>, <utility>, and
// the table lead_of_form (the lead byte for the high half of a letter's form
// in one byte).

// Into UTF-8, with the source's R rows of letters in registers (at most 8,
// from ToUtf8::first_row up). A byte's form is looked up in row after row,
// each a shuffle of the byte less 16 times the row: from the byte's own row
// up that is 0 to 127 (its low half picks the entry; the entries of the rows
// are XORed differences, so that they add up to the byte's own), below it
// negative (a shuffle gives 0). Bytes outside the rows start at 128 or more.
// A vector that holds a byte above 7F that is no letter (where the source has
// a page) goes to the loop over the page's bytes (to_utf8_page) with the bytes
// after it: as many as the vector holds after a vector that went well, twice
// as many as the last time after one that did not (up to max_stretch), so that
// in text dense with other characters little vector work is wasted, and a
// lone one costs no more than its vector. Two vectors a step; in each, with or
// without letters, each 8 bytes are spread into their leads and trails with
// one shuffle and stored whole, 16 bytes (their output never reaches past
// twice the input read so far plus 16, within the 2 * n of the output).
template <int R>
inline std::size_t to_utf8(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                           std::uint8_t* out) {
    static_assert(R <= 8);
    V::vec form[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) form[k] = V::lanes(t.row_form[k]);
    const V::vec first = V::set1(static_cast<std::uint8_t>(16 * t.first_row)),
                 outside = V::set1(static_cast<std::uint8_t>(128 - 16 * R)), row = V::set1(16);
    const V::vec zero = V::set1(0), leads = V::lanes(lead_of_form);
    const V::vec six = V::set1(0x3F), top = V::set1(0x80);
    const std::uint64_t page = t.whole_page ? ~std::uint64_t{0} : 0;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::size_t stretch = V::width; // the bytes the plain loop takes at the next fall-back
    auto form_of = [&](V::vec x) {
        // The byte's place in the rows, 128 - 16 * R up; 128 or more outside.
        V::vec at = V::add_saturated(V::sub(x, first), outside);
        V::vec f = zero;
        if constexpr (R > 0) {
            at = V::sub_signed_saturated(at, outside);
            f = V::shuffle(form[0], at);
        }
        for (int k = 1; k < R; ++k) {
            at = V::sub_signed_saturated(at, row);
            f = V::xor_(f, V::shuffle(form[k], at));
        }
        return f;
    };
    auto put = [&](V::vec x, V::vec f, V::vec plain, std::uint64_t letters) {
        V::vec lead = V::or_(V::and_(plain, x), V::shuffle(leads, V::high_half(f)));
        V::vec tr = V::or_(V::and_(f, six), top);
        o = spread_pairs(lead, tr, letters, o);
    };
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    // Two vectors a step; the first one that holds another character goes to
    // the plain loop.
    while (static_cast<std::size_t>(end - p) >= 2 * V::width) {
        V::vec x0 = V::load(p), x1 = V::load(p + V::width);
        V::vec f0 = form_of(x0), f1 = form_of(x1);
        V::vec plain0 = V::eq(f0, zero), plain1 = V::eq(f1, zero);
        std::uint64_t l0 = ~V::bits(plain0) & all, l1 = ~V::bits(plain1) & all;
        std::uint64_t other0 = V::bits(x0) & ~l0 & page, other1 = V::bits(x1) & ~l1 & page;
        if (!other0) {
            put(x0, f0, plain0, l0);
            p += V::width;
            stretch = V::width;
            if (!other1) {
                put(x1, f1, plain1, l1);
                p += V::width;
                continue;
            }
        }
        std::size_t k = std::min(stretch, static_cast<std::size_t>(end - p));
        o += to_utf8_page(t, p, k, o);
        p += k;
        stretch = std::min(2 * stretch, max_stretch);
    }
    while (static_cast<std::size_t>(end - p) >= V::width) {
        V::vec x = V::load(p);
        V::vec f = form_of(x);
        V::vec plain = V::eq(f, zero);
        std::uint64_t letters = ~V::bits(plain) & all;
        if (V::bits(x) & ~letters & page) break; // the plain loop takes the rest
        put(x, f, plain, letters);
        p += V::width;
    }
    return static_cast<std::size_t>(o - out) +
           to_utf8_portable(t, p, static_cast<std::size_t>(end - p), o);
}

// The loop made for the source's number of rows, 0 to 8 (the plain one for more).
template <int... R>
std::size_t to_utf8_by_count(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                             std::uint8_t* out, std::integer_sequence<int, R...>) {
    using Loop = std::size_t (*)(const ToUtf8&, const std::uint8_t*, std::size_t, std::uint8_t*);
    static constexpr Loop loops[] = {to_utf8<R>...};
    if (t.rows > 8) return to_utf8_portable(t, p, n, out);
    return loops[t.rows](t, p, n, out);
}

inline std::size_t to_utf8_by_rows(const ToUtf8& t, const std::uint8_t* p, std::size_t n,
                                   std::uint8_t* out) {
    return to_utf8_by_count(t, p, n, out, std::make_integer_sequence<int, 9>());
}

// Out of UTF-8, ASCII and the characters that FromUtf8::direct gives a byte
// for. Each byte is looked at with the one after it (a second load, one byte
// further): where the two are a letter, the first becomes its code and the
// second is dropped, also when it lies in the next vector. A vector with
// other bytes above 7F goes to other_characters. The kept bytes of each 16
// are packed (pack16, stores of 8 bytes each); the output never runs ahead of
// the input, so a store reaches no byte not yet loaded.
//
// The unit gives direct_bytes(t, x, lead, leads, points): x with each byte
// where `lead` is all ones (its bit set in `leads`) replaced by
// t.direct(c), c the 16-bit word of `points` that holds its position.
//
// other_characters: the vector x at p, where every lead is one of two or three
// bytes (its trails read by two more loads, one and two bytes further, so also
// from the next vector). The sequences are checked: the trails are exactly
// the bytes that the leads take, and those the next vector's first bytes
// must be. Each pair of bytes from an even position holds at most one lead:
// its code point is made in the pair's word, looked up in direct() and its
// byte put in the lead's place (direct_bytes), the trails dropped and the kept
// bytes packed. Gives the end of the output and the trails that lie in the
// next vector in `carry`, or nullptr (nothing written) where the vector holds
// a byte that begins no such character, or a trail of none.
// other_characters in two steps: the checks and the code points of a vector
// (false where it fails them), then the look-ups and the packing.
struct OtherVector {
    V::vec x, lead, points;
    std::uint64_t leads, cover;
};

inline bool other_check(V::vec x, const std::uint8_t* p, std::uint64_t high, std::uint64_t carry,
                        OtherVector& v) {
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const V::vec top2 = V::set1(0xC0), trail = V::set1(0x80), e0 = V::set1(0xE0),
                 f0 = V::set1(0xF0);
    const V::vec t1 = V::load(p + 1), t2 = V::load(p + 2);
    const std::uint64_t leads = high & V::bits(V::add(x, x)); // 11xxxxxx
    const V::vec three = V::eq(V::min(x, e0), e0);
    const std::uint64_t cover = carry | leads << 1 | V::bits(three) << 2; // the trails taken
    // The two bytes after the vector, where a lead near its end takes them.
    const std::uint64_t after = V::bits(V::eq(V::and_(t2, top2), trail)) >> (V::width - 2);
    const std::uint64_t bad =
        (((high & ~leads) ^ cover) & all) | (cover >> V::width & ~after) |
        V::bits(V::eq(V::min(x, f0), f0)) |
        (V::bits(V::eq(x, e0)) & V::bits(V::eq(V::and_(t1, e0), trail))); // overlong
    if (bad) return false;
    // In each word, from the byte at its start: (b0 & 1F) << 6 | (b1 & 3F),
    // and for a lead of three that << 6 | (b2 & 3F). E0 to EF keep 4 bits.
    const V::vec bits = V::set16(0x3F1F), up = V::set16(0x0140), six = V::set16(0x3F);
    const V::vec two_even = V::maddubs(V::and_(x, bits), up),
                 two_odd = V::maddubs(V::and_(t1, bits), up);
    const V::vec three_even = V::or_(V::template slli16<6>(two_even), V::and_(t2, six)),
                 three_odd = V::or_(V::template slli16<6>(two_odd),
                                    V::and_(V::template srli16<8>(t2), six));
    const V::vec even = V::blend(two_even, three_even,
                                 V::template srai16<8>(V::template slli16<8>(three))),
                 odd = V::blend(two_odd, three_odd, V::template srai16<8>(three));
    v.x = x;
    v.lead = V::eq(V::min(x, top2), top2);
    v.points = V::blend(even, odd, V::template srai16<8>(v.lead));
    v.leads = leads;
    v.cover = cover;
    return true;
}

inline std::uint8_t* other_write(const FromUtf8& t, const OtherVector& v, std::uint8_t* o) {
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const V::vec z = direct_bytes(t, v.x, v.lead, v.leads, v.points);
    if (V::bits(V::eq(z, V::set1(0))) & v.leads) return nullptr; // a character direct() lacks
    const std::uint64_t keep = ~v.cover & all;
    o = pack16(V::template lane<0>(z), keep & 0xFFFF, o);
    if constexpr (V::width == 32) o = pack16(V::template lane<1>(z), (keep >> 16) & 0xFFFF, o);
    return o;
}

inline std::uint8_t* other_characters(const FromUtf8& t, V::vec x, const std::uint8_t* p,
                                      std::uint64_t high, std::uint64_t& carry, std::uint8_t* o) {
    OtherVector v;
    if (!other_check(x, p, high, carry, v)) return nullptr;
    o = other_write(t, v, o);
    if (o) carry = v.cover >> V::width;
    return o;
}

// The vectors after one with other characters, while each holds a lead of
// three bytes (which no letter has), go to other_characters at once; on 32
// bytes each is checked before the look-ups of the one before (on 16 that is
// slower). False where one holds a byte that other_characters does not take.
inline bool other_vectors(const FromUtf8& t, const std::uint8_t*& p, const std::uint8_t* end,
                          std::uint64_t& carry, std::uint8_t*& o) {
    const V::vec e0 = V::set1(0xE0);
    if (V::width == 16) {
        while (static_cast<std::size_t>(end - p) >= V::width + 2) {
            const V::vec x = V::load(p);
            if (!V::bits(V::eq(V::min(x, e0), e0))) return true;
            std::uint8_t* n = other_characters(t, x, p, V::bits(x), carry, o);
            if (!n) return false;
            o = n;
            p += V::width;
        }
        return true;
    }
    auto next = [&](const std::uint8_t* q, std::uint64_t c, OtherVector& v, bool& more) {
        more = false;
        if (static_cast<std::size_t>(end - q) < V::width + 2) return true;
        const V::vec x = V::load(q);
        if (!V::bits(V::eq(V::min(x, e0), e0))) return true;
        more = true;
        return other_check(x, q, V::bits(x), c, v);
    };
    OtherVector v[2];
    bool more;
    if (!next(p, carry, v[0], more)) return false;
    for (int k = 0; more; k ^= 1) {
        bool after_ok = next(p + V::width, v[k].cover >> V::width, v[k ^ 1], more);
        std::uint8_t* n = other_write(t, v[k], o);
        if (!n) return false;
        o = n;
        carry = v[k].cover >> V::width;
        p += V::width;
        if (!after_ok) return false;
    }
    return true;
}

inline std::size_t from_utf8(const FromUtf8& t, const std::uint8_t* p, std::size_t n,
                             std::uint8_t* out, std::size_t& written) {
    const V::vec offsets = V::lanes(t.slot_offset), trails_lo = V::lanes(t.slot_trail),
                 trails_hi = V::lanes(t.slot_trail + 16), codes_lo = V::lanes(t.slot_code),
                 codes_hi = V::lanes(t.slot_code + 16);
    const V::vec to_index = V::set1(0xBA), below = V::set1(0x7C), upper = V::set1(0x80);
    const std::uint64_t all = (std::uint64_t{1} << V::width) - 1;
    const std::uint8_t* start = p;
    const std::uint8_t* end = p + n;
    std::uint8_t* o = out;
    std::uint64_t carry = 0; // the first bytes of the vector are trails already taken
    // The letters of the vector x at `at`: a bit for each lead of one, and in y
    // x with each lead become its code. Each byte with the next as a pair: its
    // slot's bit 4 in the top bit of s, the rest in the low half; a letter
    // where the slot's trail is the pair's and the byte a lead (C3 to C5
    // become 7D to 7F). Reads a byte past the vector.
    auto letters = [&](V::vec x, const std::uint8_t* at, V::vec& y) {
        V::vec w = V::load(at + 1);
        V::vec i = V::add(x, to_index);
        V::vec s = V::add(w, V::shuffle(offsets, i)), s_hi = V::xor_(s, upper);
        V::vec tr = V::or_(V::shuffle(trails_lo, s), V::shuffle(trails_hi, s_hi));
        V::vec letter = V::and_(V::eq(tr, w), V::greater(i, below));
        V::vec c = V::and_(V::or_(V::shuffle(codes_lo, s), V::shuffle(codes_hi, s_hi)), letter);
        y = V::or_(V::andnot(letter, x), c);
        return V::bits(letter);
    };
    auto pack = [&](V::vec y, std::uint64_t keep) {
        o = pack16(V::template lane<0>(y), keep & 0xFFFF, o);
        if constexpr (V::width == 32) o = pack16(V::template lane<1>(y), keep >> 16 & 0xFFFF, o);
    };
    // The vector x at p: its letters where every byte above 7F is a lead of
    // one or follows one, else other_characters and the vectors after it that
    // other_vectors takes. Gives `letters` or `others` by which took it, or
    // `stop` where neither did.
    enum class Took { stop, letters, others };
    auto one = [&](V::vec x, V::vec y, std::uint64_t high, std::uint64_t pairs) {
        if (!(high & ~(pairs | pairs << 1 | carry) & all)) {
            pack(y, ~(pairs << 1 | carry) & all);
            carry = pairs >> (V::width - 1);
            p += V::width;
            return Took::letters;
        }
        std::uint8_t* next = other_characters(t, x, p, high, carry, o);
        if (!next) return Took::stop;
        o = next;
        p += V::width;
        return other_vectors(t, p, end, carry, o) ? Took::others : Took::stop;
    };
    // 64 bytes a step, the vectors' bits side by side in one word: ASCII
    // copied whole (a trail carried is above 7F), ASCII and letters packed,
    // else vector by vector. Two bytes past the step are read: the trails of
    // a lead at its end.
    constexpr std::size_t count = 64 / V::width;
    bool stopped = false;
    while (!stopped && static_cast<std::size_t>(end - p) >= 64 + 2) {
        V::vec x[count], y[count];
        std::uint64_t high = 0, pairs = 0;
        for (std::size_t k = 0; k < count; ++k) {
            x[k] = V::load(p + k * V::width);
            high |= V::bits(x[k]) << (k * V::width);
        }
        if (high == 0) {
            for (std::size_t k = 0; k < count; ++k) V::store(o + k * V::width, x[k]);
            p += 64;
            o += 64;
            continue;
        }
        for (std::size_t k = 0; k < count; ++k)
            pairs |= letters(x[k], p + k * V::width, y[k]) << (k * V::width);
        if (!(high & ~(pairs | pairs << 1 | carry))) {
            const std::uint64_t keep = ~(pairs << 1 | carry);
            carry = pairs >> 63;
            for (std::size_t k = 0; k < count; ++k) pack(y[k], keep >> (k * V::width) & all);
            p += 64;
            continue;
        }
        // Vector by vector, until one goes to other_characters (which may
        // take more vectors after it): the next step starts where that ended.
        for (std::size_t k = 0; k < count; ++k) {
            Took took =
                one(x[k], y[k], high >> (k * V::width) & all, pairs >> (k * V::width) & all);
            stopped = took == Took::stop;
            if (took != Took::letters) break;
        }
    }
    while (!stopped && static_cast<std::size_t>(end - p) >= V::width + 2) {
        V::vec x = V::load(p), y;
        std::uint64_t pairs = letters(x, p, y);
        stopped = one(x, y, V::bits(x), pairs) == Took::stop;
    }
    p += std::popcount(carry);
    std::size_t rest = 0;
    std::size_t used = from_utf8_portable(t, p, static_cast<std::size_t>(end - p), o, rest);
    written = static_cast<std::size_t>(o - out) + rest;
    return static_cast<std::size_t>(p - start) + used;
}
