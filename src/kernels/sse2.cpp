// The loops written in SSE2, and the table of the SSE2 path. SSE2 has no byte
// shuffle: the letter map and the loops into and out of UTF-8 are the plain
// ones here.
#include "kernels/parts.hpp"

#if defined(__x86_64__)

#include "simd/target.hpp"

namespace zebulo::kernels {

ZEBULO_TARGET_SSE2

namespace {
#include "simd/v16.inl"
using V = V16;
#include "simd/runs.inl"

#include "simd/line_ends.inl"

// "=XX" decoding in the plain-run shape, with "=" as the stop: a vector
// without "=" is stored whole; each "=" is decided by sequence().
struct QuotedRule {
    const std::uint8_t* end;

    std::uint64_t stops(V::vec v) const { return V::bits(V::eq(v, V::set1('='))); }
    void plain() {}
    bool whole(V::vec, std::uint64_t, const std::uint8_t*&, std::uint8_t*&) { return false; }
    bool at_stop(const std::uint8_t*& p, std::uint8_t*& o) {
        if (end - p < 3) return false;
        sequence(p, o);
        return true;
    }
};

constexpr bool pack_by_shuffle = false;

#include "simd/tally.inl"

Decoded decode(std::uint8_t* buf, std::size_t n, bool at_end) {
    const std::uint8_t* p = buf;
    std::uint8_t* o = buf;
    QuotedRule rule{buf + n};
    copy_runs(p, buf + n, o, true, rule);
    return decode_portable(buf, static_cast<std::size_t>(p - buf),
                           static_cast<std::size_t>(o - buf), n, at_end);
}

// The UTF-8 structure, sixteen bytes at a time while they hold only ASCII and
// two-byte sequences (leads C2 to DF): each lead, and nothing else, is
// followed by a trail, the last lead's in the next sixteen.
struct PairsSkip {
    std::size_t operator()(Utf8Structure& s, const std::uint8_t* p, std::size_t i,
                           std::size_t n) const {
        unsigned carry = 0; // a lead ended the sixteen before
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
            if (high == 0 && carry == 0) continue;
            const __m128i top2 = _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xC0)));
            const unsigned trails = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(top2, _mm_set1_epi8(static_cast<char>(0x80)))));
            // Leads C2 to DF: C0 to DF less C0 and C1.
            const __m128i top3 = _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xE0)));
            const __m128i c0c1 =
                _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFE))),
                               _mm_set1_epi8(static_cast<char>(0xC0)));
            const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                       top3, _mm_set1_epi8(static_cast<char>(0xC0))))) &
                                   ~static_cast<unsigned>(_mm_movemask_epi8(c0c1));
            if ((leads | trails) != high || trails != (((leads << 1) | carry) & 0xFFFF)) break;
            s.sequences += static_cast<std::uint64_t>(__builtin_popcount(leads & 0x7FFF)) + carry;
            carry = leads >> 15;
        }
        if (carry) {
            // The trail of the last lead is p[i]: the sequence is under way.
            s.need = s.part = 1;
            s.low = 0x80, s.high = 0xBF;
        }
        return i;
    }
};

void utf8_check(Utf8Structure& s, const std::uint8_t* p, std::size_t n) {
    check_utf8_bytes(s, p, n, PairsSkip{});
}
} // namespace

std::uint8_t* sse2::line_ends(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                              const std::uint8_t* end, std::uint8_t* o) {
    return convert(mode, in_place, after_cr, p, end, o);
}

ZEBULO_TARGET_END

constexpr Table sse2_table = {
    .path = Path::sse2,
    .letters = {portable::letters, Path::portable},
    .quoted = {decode, Path::sse2},
    .line_ends = {sse2::line_ends, Path::sse2},
    .line_ends_crlf = {sse2::line_ends, Path::sse2},
    .to_utf8 = {to_utf8_portable, Path::portable},
    .from_utf8 = {from_utf8_portable, Path::portable},
    .tally = {tally_vectors, Path::sse2},
    .utf8_check = {utf8_check, Path::sse2},
    .high_count = {count_high_portable, Path::portable},
};
static_assert(runs_within_path(sse2_table));

} // namespace zebulo::kernels

#endif
