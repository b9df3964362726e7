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
};
static_assert(runs_within_path(sse2_table));

} // namespace zebulo::kernels

#endif
