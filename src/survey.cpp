#include "survey.hpp"

#include <algorithm>
#include <array>

#include "cpu.hpp"
#include "simd/target.hpp"

namespace zebulo {

#if defined(__x86_64__)
namespace {
ZEBULO_TARGET_SSE2
namespace sse2 {
#include "simd/v16.inl"
using V = V16;
std::uint64_t byte_sum(V::vec v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}
#include "simd/survey.inl"
} // namespace sse2
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v16.inl"
#include "simd/v32.inl"
using V = V32;
std::uint64_t byte_sum(V::vec v) {
    const __m256i s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(h)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
}
#include "simd/survey.inl"
} // namespace avx2
ZEBULO_TARGET_END
} // namespace
#endif

namespace {

constexpr bool hex_digit(std::uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// What the k bytes after an "=" make of it: 1 a sequence, 2 a soft break,
// 0 neither, -1 not known until more come.
int equals_kind(const std::uint8_t* a, std::size_t k) {
    if (k == 0) return -1;
    if (a[0] == '\n') return 2;
    if (a[0] == '\r') return k < 2 ? -1 : a[1] == '\n' ? 2 : 0;
    if (!hex_digit(a[0])) return 0;
    return k < 2 ? -1 : hex_digit(a[1]) ? 1 : 0;
}

// The plain loop's classes: 0 nothing, 1 LF, 2 CR, 3 a rare byte.
constexpr std::array<std::uint8_t, 256> byte_class = [] {
    std::array<std::uint8_t, 256> t{};
    t['\n'] = 1;
    t['\r'] = 2;
    t['='] = 3;
    t[0x1A] = 3;
    return t;
}();

} // namespace

void Survey::rare(const std::uint8_t* p, std::size_t n, std::size_t i) {
    const std::uint8_t b = p[i];
    if (b == '=') {
        const std::size_t k = std::min<std::size_t>(2, n - i - 1);
        const int kind = equals_kind(p + i + 1, k);
        if (kind == 1) ++c_.quoted;
        if (kind == 2) ++c_.soft;
        if (kind < 0) {
            equals_ = true;
            after_n_ = static_cast<int>(k);
            std::copy(p + i + 1, p + i + 1 + k, after_);
        }
        return;
    }
    if (b == 0x1A && c_.ctrl_z < 0) c_.ctrl_z = static_cast<std::int64_t>(c_.bytes + i);
}

void Survey::settle_equals(const std::uint8_t* p, std::size_t n) {
    for (std::size_t used = 0; equals_;) {
        const int kind = equals_kind(after_, static_cast<std::size_t>(after_n_));
        if (kind >= 0) {
            c_.quoted += kind == 1;
            c_.soft += kind == 2;
            equals_ = false;
        } else if (used < n) {
            after_[after_n_++] = p[used++];
        } else {
            break;
        }
    }
}

void Survey::note_head(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n && head_n_ < 3; ++i) head_[head_n_++] = p[i];
}

void Survey::table(const std::uint8_t* p, std::size_t n, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        switch (byte_class[p[i]]) {
        case 0:
            lines_.last_cr = false;
            break;
        case 1:
            ++lines_.lf;
            lines_.pairs += lines_.last_cr;
            lines_.last_cr = false;
            break;
        case 2:
            ++lines_.cr;
            lines_.last_cr = true;
            break;
        default:
            rare(p, n, i);
            lines_.last_cr = false;
        }
    }
}

void Survey::count(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    note_head(p, n);
    // Once a byte stands in no sequence the text is not UTF-8: no more to follow.
    if (utf8_.strays == 0) check_utf8(utf8_, p, n);
    if (equals_) settle_equals(p, n);
    // The first byte by the table (the piece before may have ended in a CR),
    // the vectors from the second on, the last part by the table again.
    table(p, n, 0, 1);
    std::size_t done = 1;
#if defined(__x86_64__)
    const Path path = active_path();
    if (path == Path::avx2 || path == Path::avx512)
        done = avx2::survey_vectors(*this, lines_, p, 1, n);
    else if (path != Path::portable)
        done = sse2::survey_vectors(*this, lines_, p, 1, n);
#endif
    table(p, n, done, n);
    c_.bytes += n;
}

const SurveyCounts& Survey::finish() {
    if (finished_) return c_;
    finished_ = true;
    equals_ = false; // an "=" at the end, or before one digit: no sequence
    c_.quoted += lines_.quoted;
    c_.soft += lines_.soft;
    c_.crlf = lines_.pairs;
    c_.lf = lines_.lf - lines_.pairs;
    c_.cr = lines_.cr - lines_.pairs;
    c_.utf8 = utf8_.strays == 0 && utf8_.need == 0;
    c_.utf8_sequences = c_.utf8 ? utf8_.sequences : 0;
    if (head_n_ >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF)
        c_.bom = Bom::utf8;
    else if (head_n_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE)
        c_.bom = Bom::utf16le;
    else if (head_n_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF)
        c_.bom = Bom::utf16be;
    return c_;
}

} // namespace zebulo
