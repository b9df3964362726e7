#include "letters.hpp"

#include <utility>

#include "cpu.hpp"
#include "pages_data.hpp"
#include "simd/target.hpp"

namespace zebulo {

namespace {

constexpr LetterTable table(const char (&codes)[19]) {
    LetterTable t{};
    for (std::size_t i = 0; i < letter_count; ++i) t[i] = static_cast<std::uint8_t>(codes[i]);
    return t;
}

} // namespace

// Each table's codes in position order, one column per letter:
//         a   c   e   l   n   o   s   z.  z'  A   C   E   L   N   O   S   Z.  Z'
constexpr LetterTable amigapl_zn =
    table("\xE2\xEA\xEB\xEE\xEF\xF3\xF4\xFB\xFA\xC2\xCA\xCB\xCE\xCF\xD3\xD4\xDB\xDA");
constexpr LetterTable bezogonkow_zn = table("acelnoszzACELNOSZZ");
constexpr LetterTable isolatin_zn =
    table("\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBF\xBC\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAF\xAC");
constexpr LetterTable latin2_zn =
    table("\xA5\x86\xA9\x88\xE4\xA2\x98\xBE\xAB\xA4\x8F\xA8\x9D\xE3\xE0\x97\xBD\x8D");
constexpr LetterTable mac_zn =
    table("\x88\x8D\xAB\xB8\xC4\x97\xE6\xFD\x90\x84\x8C\xA2\xFC\xC1\xEE\xE5\xFB\x8F");
constexpr LetterTable mzv_zn =
    table("\x86\x8D\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
constexpr LetterTable fidomzv_zn =
    table("\x86\x87\x91\x92\xA4\xA2\x9E\xA7\xA6\x8F\x95\x90\x9C\xA5\xA3\x98\xA1\xA0");
constexpr LetterTable win_zn =
    table("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F");
constexpr LetterTable kwu_zn =
    table("\xE6\xE7\xEA\xEE\xF1\xF3\xF5\xFE\xFB\xC6\xC7\xCA\xCE\xD1\xD3\xD5\xDE\xDB");

namespace {

// Whether a page holds each letter of a table at its code: a page that
// disagrees with its letter table does not build.
constexpr bool agrees(const Page& page, const LetterTable& table) {
    constexpr char16_t letters[letter_count] = {u'ą', u'ć', u'ę', u'ł', u'ń', u'ó',
                                                u'ś', u'ż', u'ź', u'Ą', u'Ć', u'Ę',
                                                u'Ł', u'Ń', u'Ó', u'Ś', u'Ż', u'Ź'};
    for (std::size_t k = 0; k < letter_count; ++k)
        if (table[k] < 0x80 || page[table[k] - 0x80] != letters[k]) return false;
    return true;
}

static_assert(agrees(data::page_amigapl, amigapl_zn));
static_assert(agrees(data::page_isolatin, isolatin_zn));
static_assert(agrees(data::page_latin2, latin2_zn));
static_assert(agrees(data::page_mac, mac_zn));
static_assert(agrees(data::page_mzv, mzv_zn));
static_assert(agrees(data::page_fidomzv, fidomzv_zn));
static_assert(agrees(data::page_win, win_zn));
static_assert(agrees(data::page_kwu, kwu_zn));

} // namespace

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
    {"-amigapl", &amigapl_zn, &data::page_amigapl},
    {"-bez", &bezogonkow_zn},
    {"-fidomzv", &fidomzv_zn, &data::page_fidomzv},
    {"-isolatin", &isolatin_zn, &data::page_isolatin},
    {"-latin2", &latin2_zn, &data::page_latin2},
    {"-mac", &mac_zn, &data::page_mac},
    {"-mzv", &mzv_zn, &data::page_mzv},
    {"-win", &win_zn, &data::page_win},
    {"-kwu", &kwu_zn, &data::page_kwu},
    {"-utf8", nullptr},
}};

bool Selection::copy(const Standard& zrodlo) {
    if (xxx_ > 1) return false;
    if (!zrodlo.utf8()) (xxx_ == 0 ? porownanie_ : wymiana_) = *zrodlo.table;
    utf8_[xxx_] = zrodlo.utf8();
    pages_[xxx_] = zrodlo.page;
    ++xxx_;
    return true;
}

bool Selection::copy(const LetterTable& zrodlo) {
    for (const Standard& s : standards)
        if (s.table == &zrodlo) return copy(s);
    return copy(Standard{{}, &zrodlo});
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

ZEBULO_TARGET_SSSE3
namespace ssse3 {
#include "simd/v16.inl"
using V = V16;
#include "simd/rows.inl"
} // namespace ssse3
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v32.inl"
using V = V32;
#include "simd/rows.inl"
} // namespace avx2
ZEBULO_TARGET_END

namespace avx512 {

// With AVX-512 VBMI one permutation looks up 128 entries of the whole map: two
// of them and a choice by the top bit map 64 bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
apply_map(const std::array<std::uint8_t, 256>& map, std::uint8_t* buf, std::size_t n) {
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

} // namespace avx512

} // namespace

#endif

void LetterMap::apply_blocks(std::uint8_t* buf, std::size_t n) const {
    switch (loop_for(Step::letters)) {
    case Path::portable:
        return apply_map_scalar(map_, buf, n);
#if defined(__x86_64__)
    case Path::sse2: // never named: SSE2 has no byte shuffle
        static_assert(!runs(Step::letters, Path::sse2));
        return apply_map_scalar(map_, buf, n);
    case Path::ssse3:
        return ssse3::apply(rows_, buf, n);
    case Path::avx2:
        return avx2::apply(rows_, buf, n);
    case Path::avx512:
        return avx512::apply_map(map_, buf, n);
#else
    case Path::sse2:
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return apply_map_scalar(map_, buf, n);
#endif
    }
}

} // namespace zebulo
