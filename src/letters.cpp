#include "letters.hpp"

#include "cpu.hpp"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zebulo {

namespace {

constexpr LetterTable table(const char (&codes)[19]) {
    LetterTable t{};
    for (std::size_t i = 0; i < letter_count; ++i) t[i] = static_cast<std::uint8_t>(codes[i]);
    return t;
}

} // namespace

//                                  a   c   e   l   n   o   s   z.  z'  A   C   E   L   N   O   S Z.
//                                  Z'
const LetterTable amigapl_zn =
    table("\xE2\xEA\xEB\xEE\xEF\xF3\xF4\xFB\xFA\xC2\xCA\xCB\xCE\xCF\xD3\xD4\xDB\xDA");
const LetterTable bezogonkow_zn = table("acelnoszzACELNOSZZ");
const LetterTable isolatin_zn =
    table("\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC");
const LetterTable latin2_zn =
    table("\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D");
const LetterTable mac_zn =
    table("\x88\x8D\xAB\xB8\xC4\x97\xE6\xFD\x90\x84\x8C\xA2\xFC\xC1\xEE\xE5\xFB\x8F");
const LetterTable mzv_zn =
    table("\x86\x8D\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable fidomzv_zn =
    table("\x86\x87\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
const LetterTable win_zn =
    table("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F");
const LetterTable kwu_zn =
    table("\xE6\xE7\xEA\xEE\xF1\xF3\xF5\xFE\xFB\xC6\xC7\xCA\xCE\xD1\xD3\xD5\xDE\xDB");

const std::array<Utf8Code, 18> utf8_zn = {{
    {0xC4, 0x85},
    {0xC4, 0x87},
    {0xC4, 0x99},
    {0xC5, 0x82},
    {0xC5, 0x84},
    {0xC3, 0xB3},
    {0xC5, 0x9B},
    {0xC5, 0xBC},
    {0xC5, 0xBA},
    {0xC4, 0x84},
    {0xC4, 0x86},
    {0xC4, 0x98},
    {0xC5, 0x81},
    {0xC5, 0x83},
    {0xC3, 0x93},
    {0xC5, 0x9A},
    {0xC5, 0xBB},
    {0xC5, 0xB9},
}};

const std::array<Standard, 10> standards = {{
    {"-amigapl", &amigapl_zn},
    {"-bez", &bezogonkow_zn},
    {"-fidomzv", &fidomzv_zn},
    {"-isolatin", &isolatin_zn},
    {"-latin2", &latin2_zn},
    {"-mac", &mac_zn},
    {"-mzv", &mzv_zn},
    {"-win", &win_zn},
    {"-kwu", &kwu_zn},
    {"-utf8", nullptr},
}};

bool Selection::copy(const Standard& zrodlo) {
    if (xxx_ > 1) return false;
    if (!zrodlo.utf8()) (xxx_ == 0 ? porownanie_ : wymiana_) = *zrodlo.table;
    utf8_[xxx_] = zrodlo.utf8();
    ++xxx_;
    return true;
}

LetterMap::LetterMap() {
    for (std::size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<std::uint8_t>(c);
}

LetterMap::LetterMap(const LetterTable& from, const LetterTable& to) : LetterMap() {
    // Walk the positions backwards so that, where a code stands twice in the
    // source table, the first position is the one left in the map.
    for (std::size_t k = letter_count; k-- > 0;) map_[from[k]] = to[k];
    for (std::size_t c = 0; c < map_.size(); ++c)
        if (map_[c] != c) identity_ = false;
    build_rows();
}

void LetterMap::build_rows() {
    rows_.rows = 0;
    for (int h = 0; h < 16; ++h) {
        bool moved = false;
        for (int l = 0; l < 16; ++l) moved |= map_[h * 16 + l] != h * 16 + l;
        if (!moved) continue;
        int i = rows_.rows++;
        rows_.row_nibble[i] = static_cast<std::uint8_t>(h);
        for (int l = 0; l < 16; ++l)
            rows_.row_delta[i][l] = static_cast<std::uint8_t>(map_[h * 16 + l] ^ (h * 16 + l));
    }
}

void apply_map_scalar(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint8_t b0 = map[buf[i]], b1 = map[buf[i + 1]], b2 = map[buf[i + 2]],
                     b3 = map[buf[i + 3]], b4 = map[buf[i + 4]], b5 = map[buf[i + 5]],
                     b6 = map[buf[i + 6]], b7 = map[buf[i + 7]];
        buf[i] = b0, buf[i + 1] = b1, buf[i + 2] = b2, buf[i + 3] = b3;
        buf[i + 4] = b4, buf[i + 5] = b5, buf[i + 6] = b6, buf[i + 7] = b7;
    }
    for (; i < n; ++i) buf[i] = map[buf[i]];
}

#if defined(__x86_64__)

namespace {

// Each byte x becomes x ^ delta[row of x's high half][x's low half], where the
// row is one of the few that the map touches; bytes of other rows stay. A
// shuffle looks the low half up in a row's 16 deltas, a comparison of the high
// half keeps the result only for the bytes of that row.
// The number of rows is a constant, so that the row tables stay in registers.
template <int R>
__attribute__((target("ssse3"))) void apply_rows_ssse3(const LetterMap::Rows& r, std::uint8_t* buf,
                                                       std::size_t n) {
    __m128i delta[R > 0 ? R : 1], nibble[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) {
        delta[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(r.row_delta[k]));
        nibble[k] = _mm_set1_epi8(static_cast<char>(r.row_nibble[k]));
    }
    const __m128i low = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
        __m128i lo = _mm_and_si128(x, low);
        __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
        __m128i y = x;
        for (int k = 0; k < R; ++k) {
            __m128i d = _mm_shuffle_epi8(delta[k], lo);
            y = _mm_xor_si128(y, _mm_and_si128(d, _mm_cmpeq_epi8(hi, nibble[k])));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), y);
    }
    for (; i < n; ++i) {
        int h = buf[i] >> 4;
        for (int k = 0; k < R; ++k)
            if (r.row_nibble[k] == h) buf[i] ^= r.row_delta[k][buf[i] & 15];
    }
}

// The same with 32 bytes at a time.
template <int R>
__attribute__((target("avx2"))) void apply_rows_avx2(const LetterMap::Rows& r, std::uint8_t* buf,
                                                     std::size_t n) {
    __m256i delta[R > 0 ? R : 1], nibble[R > 0 ? R : 1];
    for (int k = 0; k < R; ++k) {
        delta[k] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(r.row_delta[k])));
        nibble[k] = _mm256_set1_epi8(static_cast<char>(r.row_nibble[k]));
    }
    const __m256i low = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i));
        __m256i lo = _mm256_and_si256(x, low);
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
        __m256i y = x;
        for (int k = 0; k < R; ++k) {
            __m256i d = _mm256_shuffle_epi8(delta[k], lo);
            y = _mm256_xor_si256(y, _mm256_and_si256(d, _mm256_cmpeq_epi8(hi, nibble[k])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), y);
    }
    if (i < n) apply_rows_ssse3<R>(r, buf + i, n - i);
}

// Calls the kernel made for the map's number of rows.
template <template <int> class Kernel, int... R>
void by_rows(const LetterMap::Rows& r, std::uint8_t* buf, std::size_t n,
             std::integer_sequence<int, R...>) {
    using Function = void (*)(const LetterMap::Rows&, std::uint8_t*, std::size_t);
    static constexpr Function kernels[] = {Kernel<R>::run...};
    kernels[r.rows](r, buf, n);
}

template <int R> struct Ssse3 {
    static void run(const LetterMap::Rows& r, std::uint8_t* buf, std::size_t n) {
        apply_rows_ssse3<R>(r, buf, n);
    }
};
template <int R> struct Avx2 {
    static void run(const LetterMap::Rows& r, std::uint8_t* buf, std::size_t n) {
        apply_rows_avx2<R>(r, buf, n);
    }
};

// With AVX-512 VBMI one permutation looks up 128 entries of the whole map: two
// of them and a choice by the top bit map 64 bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
apply_map_vbmi(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
    const __m512i t0 = _mm512_loadu_si512(map.data());
    const __m512i t1 = _mm512_loadu_si512(map.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(map.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(map.data() + 192);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i x = _mm512_loadu_si512(buf + i);
        __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);
        __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(buf + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
    }
    if (i < n) {
        __mmask64 m = (std::uint64_t{1} << (n - i)) - 1; // n - i < 64
        __m512i x = _mm512_maskz_loadu_epi8(m, buf + i);
        __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);
        __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_mask_storeu_epi8(buf + i, m, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
    }
}

} // namespace

#endif

void LetterMap::apply_blocks(std::uint8_t* buf, std::size_t n) const {
#if defined(__x86_64__)
    switch (active_path()) {
    case Path::avx512:
        return apply_map_vbmi(map_, buf, n);
    case Path::avx2:
        return by_rows<Avx2>(rows_, buf, n, std::make_integer_sequence<int, 17>());
    case Path::ssse3:
        return by_rows<Ssse3>(rows_, buf, n, std::make_integer_sequence<int, 17>());
    default:
        break;
    }
#endif
    apply_map_scalar(map_, buf, n);
}

} // namespace zebulo
