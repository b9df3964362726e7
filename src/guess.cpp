#include "guess.hpp"

#include <cmath>
#include <limits>

#include "cpu.hpp"
#include "letters.hpp"
#include "simd/target.hpp"

namespace zebulo {

namespace {

// The frequencies: how often each letter, and each other byte above 127 of a
// standard, occurs in Polish prose, and what stands around them, counted by
// `bench/accuracy.py train` on the training third of the manual pages of
// manpages-pl, made in each standard (the data of each standard's record); the
// accuracy benchmark measures only on the other pages.
const LetterFrequencies& letter_data = data::letter_frequencies;

// Where no other characters were counted (the letter tables leave none), this
// share of the bytes above 127 is taken for other characters, all alike.
constexpr double plain_other_share = 0.01;

// Ends a scan once this many letters are read and the best reading is this
// much more likely (its natural logarithm) than any that converts differently.
constexpr std::uint64_t settle_letters = 20;
constexpr double settle_lead = 30.0;

constexpr int candidate_count = static_cast<int>(std::size(guess_candidates));
static_assert(standard::utf8.auto_rank == 0, "UTF-8 comes first in the tie order");
constexpr int utf8_index = 0;

// Each candidate's reading of the bytes above 127 and the logarithm of each
// byte's likelihood; for -utf8, of the 18 letter pairs and of the other bytes.
struct Model {
    std::int8_t letter[candidate_count][128]; // the letter a byte is, -1: none
    double weight[candidate_count][128];
    // The logarithms of how likely an ASCII letter is to follow the byte,
    // and of how likely anything else is.
    double before_letter[candidate_count][128], before_other[candidate_count][128];
    // For what stands before a byte (a to z, or 26 for anything else): the
    // logarithm of how much likelier it is before each letter (row 18: before
    // another character) than before a letter at all.
    double after[19][27];
    double pair_weight[18];
    int pair_index[18];                         // into Tally::pairs
    std::uint8_t pair_lead[18], pair_trail[18]; // minus 128
};

// How often an ASCII letter follows a byte above 127 that is no letter; for a
// standard without counts of its own, as in UTF-8 text.
double before_rate(const Standard& s) {
    const OtherFrequencies& o = s.trained ? *s.trained : *standard::utf8.trained;
    return (o.before_letter + 1.0) / (o.all + 2.0);
}

Model make_model() {
    Model m{};
    double letters = 0;
    const auto& letter_counts = letter_data.count;
    for (std::uint32_t c : letter_counts) letters += c;
    auto weights = [&](const Standard& s, double* letter_weight, double* other_weight) {
        const OtherFrequencies* o = s.trained;
        double others = 0;
        if (o)
            for (std::uint32_t c : o->count) others += c;
        const double share = o ? (others + 1) / (others + letters + 2) : plain_other_share;
        for (std::size_t k = 0; k < letter_count; ++k)
            letter_weight[k] = std::log((1 - share) * (letter_counts[k] + 1) / (letters + 18));
        for (int b = 0; b < 128; ++b)
            other_weight[b] =
                o ? std::log(share * (o->count[b] + 1) / (others + 128)) : std::log(share / 128);
    };
    double all_after[27] = {}, all = 0;
    for (const auto& row : letter_data.after)
        for (int k = 0; k < 27; ++k) all_after[k] += row[k], all += row[k];
    auto after_row = [&](const std::uint32_t* row, double* out) {
        double sum = 0;
        for (int k = 0; k < 27; ++k) sum += row[k];
        for (int k = 0; k < 27; ++k)
            out[k] = std::log((row[k] + 0.5) / (sum + 13.5)) -
                     std::log((all_after[k] + 0.5) / (all + 13.5));
    };
    for (std::size_t k = 0; k < letter_count; ++k) after_row(letter_data.after[k], m.after[k]);
    after_row(letter_data.other_after, m.after[18]);
    for (int c = 0; c < candidate_count; ++c) {
        double letter_weight[18], other_weight[128];
        const Standard& s = *guess_candidates[c];
        weights(s, letter_weight, other_weight);
        const double other_rate = before_rate(s);
        for (int b = 0; b < 128; ++b) {
            m.letter[c][b] = -1;
            m.weight[c][b] = other_weight[b];
            m.before_letter[c][b] = std::log(other_rate);
            m.before_other[c][b] = std::log(1 - other_rate);
        }
        if (c == utf8_index) {
            for (std::size_t k = 0; k < letter_count; ++k) {
                m.pair_weight[k] = letter_weight[k];
                const Utf8Code& pair = (*s.pairs)[k];
                m.pair_lead[k] = static_cast<std::uint8_t>(pair[0] - 128);
                m.pair_trail[k] = static_cast<std::uint8_t>(pair[1] - 128);
                m.pair_index[k] = (pair[0] - 0xC3) * 64 + pair[1] - 0x80;
            }
            continue;
        }
        const LetterTable* table = s.table;
        // Backwards, so that a code standing twice keeps its first position.
        for (std::size_t k = letter_count; k-- > 0;) {
            if ((*table)[k] < 128) continue;
            const int b = (*table)[k] - 128;
            const double rate = (letter_data.before_letter[k] + 1.0) / (letter_counts[k] + 2.0);
            m.letter[c][b] = static_cast<std::int8_t>(k);
            m.weight[c][b] = letter_weight[k];
            m.before_letter[c][b] = std::log(rate);
            m.before_other[c][b] = std::log(1 - rate);
        }
    }
    return m;
}

const Model& model() {
    static const Model m = make_model();
    return m;
}

} // namespace

// ---------------------------------------------------------------------------
// The counting pass.

namespace {

bool ascii_letter(std::uint8_t c) {
    return static_cast<std::uint8_t>((c | 0x20) - 'a') < 26;
}

} // namespace

void tally_portable(Tally& t, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b < 128) continue;
        ++t.high[b - 128];
        if (i + 1 < n && ascii_letter(p[i + 1])) ++t.before_letter[b - 128];
        if (b >= 0xC3 && b <= 0xC5 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80)
            ++t.pairs[(b - 0xC3) * 64 + (p[i + 1] - 0x80)];
    }
}

namespace {

// Gathers the bytes above 127 that a vector loop packs, and counts them a few
// thousand at a time into four tables in turn, so that a run of one byte does
// not wait on its own count. A packed byte holds the low 7 bits of a byte
// above 127, and in its top bit whether an ASCII letter follows it.
class Packer {
  public:
    explicit Packer(Tally& t) : t_(t) {}
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    std::uint8_t* o = buf_; // where the next packed bytes go; room for 64 past `full`

    void pair(std::uint8_t lead, std::uint8_t trail) {
        ++t_.pairs[(lead - 0xC3) * 64 + (trail - 0x80)];
    }
    // After each vector.
    void settle() {
        if (o - buf_ >= full) count();
    }
    void finish() {
        count();
        for (int b = 0; b < 128; ++b) {
            const std::uint64_t before =
                table_[0][b + 128] + table_[1][b + 128] + table_[2][b + 128] + table_[3][b + 128];
            t_.high[b] += table_[0][b] + table_[1][b] + table_[2][b] + table_[3][b] + before;
            t_.before_letter[b] += before;
        }
    }

  private:
    static constexpr std::ptrdiff_t full = 4096;

    void count() {
        const std::size_t n = static_cast<std::size_t>(o - buf_);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++table_[0][buf_[i]];
            ++table_[1][buf_[i + 1]];
            ++table_[2][buf_[i + 2]];
            ++table_[3][buf_[i + 3]];
        }
        for (; i < n; ++i) ++table_[0][buf_[i]];
        o = buf_;
    }

    Tally& t_;
    std::uint64_t table_[4][256] = {};
    std::uint8_t buf_[full + 64];
};

#if defined(__x86_64__)

// For each 8-bit mask, the indexes of its set bits in order, then 0x80 (a
// shuffle index that gives 0), as the 8 bytes of one word.
constexpr std::array<std::uint64_t, 256> pack_words = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t k = 0; k < 256; ++k) {
        std::uint64_t w = 0;
        int o = 0;
        for (std::uint64_t i = 0; i < 8; ++i)
            if (k >> i & 1) w |= i << (8 * o++);
        for (; o < 8; ++o) w |= std::uint64_t{0x80} << (8 * o);
        t[k] = w;
    }
    return t;
}();

ZEBULO_TARGET_SSE2
namespace sse2 {
#include "simd/v16.inl"
using V = V16;
constexpr bool pack_by_shuffle = false;

#include "simd/tally.inl"
} // namespace sse2
ZEBULO_TARGET_END

ZEBULO_TARGET_SSSE3
namespace ssse3 {
#include "simd/v16.inl"
using V = V16;
constexpr bool pack_by_shuffle = true;

#include "simd/tally.inl"
} // namespace ssse3
ZEBULO_TARGET_END

ZEBULO_TARGET_AVX2
namespace avx2 {
#include "simd/v16.inl"
#include "simd/v32.inl"
using V = V32;
constexpr bool pack_by_shuffle = true;

#include "simd/tally.inl"
} // namespace avx2
ZEBULO_TARGET_END

namespace avx512 {

// 64 bytes at a time: the bytes above 127 are packed by one compress.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) void
tally_vectors(Tally& t, const std::uint8_t* p, std::size_t n) {
    const __m512i first_lead = _mm512_set1_epi8(static_cast<char>(0xC3)), two = _mm512_set1_epi8(2),
                  top = _mm512_set1_epi8(static_cast<char>(0xC0)),
                  trail = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i case_bit = _mm512_set1_epi8(0x20), small_a = _mm512_set1_epi8('a'),
                  letters = _mm512_set1_epi8(26), low7 = _mm512_set1_epi8(0x7F);
    Packer out(t);
    std::size_t i = 0;
    for (; n - i > 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(p + i);
        const std::uint64_t high = _mm512_movepi8_mask(x);
        if (high == 0) continue;
        const std::uint64_t lead = _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, first_lead), two);
        const __m512i next = _mm512_loadu_si512(p + i + 1);
        const std::uint64_t follows = _mm512_cmpeq_epi8_mask(_mm512_and_si512(next, top), trail);
        const std::uint64_t before_letter = _mm512_cmplt_epu8_mask(
            _mm512_sub_epi8(_mm512_or_si512(next, case_bit), small_a), letters);
        for (std::uint64_t m = lead & follows; m != 0; m &= m - 1) {
            const std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(m));
            out.pair(p[j], p[j + 1]);
        }
        const __m512i packed = _mm512_mask_blend_epi8(before_letter, _mm512_and_si512(x, low7), x);
        _mm512_storeu_si512(out.o, _mm512_maskz_compress_epi8(high, packed));
        out.o += _mm_popcnt_u64(high);
        out.settle();
    }
    out.finish();
    tally_portable(t, p + i, n - i);
}

} // namespace avx512

#endif

} // namespace

void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    switch (loop_for(Step::tally)) {
    case Path::portable:
        return tally_portable(t, p, n);
#if defined(__x86_64__)
    case Path::sse2:
        return sse2::tally_vectors(t, p, n);
    case Path::ssse3:
        return ssse3::tally_vectors(t, p, n);
    case Path::avx2:
        return avx2::tally_vectors(t, p, n);
    case Path::avx512:
        return avx512::tally_vectors(t, p, n);
#else
    case Path::sse2:
    case Path::ssse3:
    case Path::avx2:
    case Path::avx512: // never the active path here
        return tally_portable(t, p, n);
#endif
    }
    tally_portable(t, p, n);
}

// ---------------------------------------------------------------------------
// The decision.

void Guesser::count(const std::uint8_t* p, std::size_t n) {
    if (settled_ >= 0 || n == 0) return;
    if (seen_ < 3) {
        for (std::size_t i = 0; i < n && seen_ + i < 3; ++i) head_[seen_ + i] = p[i];
        if (seen_ + n >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
            settled_ = utf8_index;
            return;
        }
    }
    seen_ += n;
    if (last_ >= 0xC3 && last_ <= 0xC5 && (p[0] & 0xC0) == 0x80)
        ++tally_.pairs[static_cast<std::size_t>((last_ - 0xC3) * 64 + (p[0] - 0x80))];
    if (last_ >= 128 && ascii_letter(p[0])) ++tally_.before_letter[last_ - 128];
    const int before = last_;
    last_ = p[n - 1];
    tally(tally_, p, n);

    std::uint64_t high = 0;
    for (std::uint64_t c : tally_.high) high += c;
    if (high != high_ && early_n_ < early_max) note_early(p, n, before);
    high_ = high;
    if (!settles_ || high < next_check_) return;
    next_check_ = high * 2;
    const Choice c = choose();
    if (c.best >= 0 && c.letters >= settle_letters && c.lead >= settle_lead) settled_ = c.best;
}

// Notes the first bytes above 127 with what stands before each: an ASCII
// letter (0 to 25) or anything else (26), and, where the byte leads the UTF-8
// form of a letter within the piece, that letter, or whether it ends one:
// b - 128, the class times 128, the letter plus one times 4096, and 1 << 17
// for the end of a letter.
void Guesser::note_early(const std::uint8_t* p, std::size_t n, int before) {
    for (std::size_t i = 0; i < n && early_n_ < early_max; ++i) {
        if (p[i] < 128) continue;
        const int b = i ? p[i - 1] : before;
        const std::uint32_t cls = b >= 0 && ascii_letter(static_cast<std::uint8_t>(b))
                                      ? static_cast<std::uint32_t>((b | 0x20) - 'a')
                                      : 26;
        std::uint32_t letter = 0, trail = 0;
        for (std::size_t k = 0; k < letter_count; ++k) {
            if (i + 1 < n && p[i] == utf8_zn[k][0] && p[i + 1] == utf8_zn[k][1])
                letter = static_cast<std::uint32_t>(k + 1);
            if (i > 0 && p[i - 1] == utf8_zn[k][0] && p[i] == utf8_zn[k][1]) trail = 1;
        }
        early_[early_n_++] =
            static_cast<std::uint32_t>(p[i] - 128) | cls << 7 | letter << 12 | trail << 17;
    }
}

bool Guesser::any_high() const {
    if (settled_ == utf8_index && seen_ < 3) return true; // the byte-order mark
    for (std::uint64_t c : tally_.high)
        if (c) return true;
    return false;
}

std::string_view Guesser::guess() const {
    if (settled_ >= 0) return guess_candidates[settled_]->option;
    const Choice c = choose();
    return c.best < 0 ? std::string_view() : guess_candidates[c.best]->option;
}

Guesser::Choice Guesser::choose() const {
    const Model& m = model();
    const auto& high = tally_.high;
    double score[candidate_count] = {};
    std::uint64_t letters[candidate_count] = {};
    bool any = false;
    for (int c = 0; c < candidate_count; ++c) {
        std::uint64_t other[128];
        for (int b = 0; b < 128; ++b) other[b] = high[b];
        if (c == utf8_index) {
            for (std::size_t k = 0; k < letter_count; ++k) {
                const std::uint64_t n = tally_.pairs[static_cast<std::size_t>(m.pair_index[k])];
                score[c] += static_cast<double>(n) * m.pair_weight[k];
                letters[c] += n;
                other[m.pair_lead[k]] -= n;
                other[m.pair_trail[k]] -= n;
            }
        }
        for (int b = 0; b < 128; ++b) {
            const std::uint64_t before = tally_.before_letter[b];
            score[c] += static_cast<double>(before) * m.before_letter[c][b] +
                        static_cast<double>(high[b] - before) * m.before_other[c][b];
            if (other[b] == 0) continue;
            score[c] += static_cast<double>(other[b]) * m.weight[c][b];
            if (c != utf8_index && m.letter[c][b] >= 0) letters[c] += other[b];
        }
        for (int e = 0; e < early_n_; ++e) {
            const std::uint32_t b = early_[e] & 127, cls = early_[e] >> 7 & 31,
                                letter = early_[e] >> 12 & 31, trail = early_[e] >> 17;
            if (c == utf8_index) {
                // The second byte of a letter stands after its first.
                if (!trail) score[c] += m.after[letter ? letter - 1 : 18][cls];
            } else {
                const int k = m.letter[c][b];
                score[c] += m.after[k >= 0 ? k : 18][cls];
            }
        }
        any |= letters[c] != 0;
    }
    Choice choice;
    if (!any) return choice;

    // Two readings convert alike when they read every byte seen as the same
    // letter or as none; -utf8 converts like another only where neither finds
    // a letter.
    auto alike = [&](int c, int d) {
        if (c == d) return true;
        if (c == utf8_index || d == utf8_index) return letters[c] == 0 && letters[d] == 0;
        for (int b = 0; b < 128; ++b)
            if (high[b] && m.letter[c][b] != m.letter[d][b]) return false;
        return true;
    };
    // Each answer's likelihood: the sum over the readings that convert alike.
    double answer[candidate_count];
    for (int c = 0; c < candidate_count; ++c) {
        double top = score[c], sum = 0;
        for (int d = 0; d < candidate_count; ++d)
            if (alike(c, d) && score[d] > top) top = score[d];
        for (int d = 0; d < candidate_count; ++d)
            if (alike(c, d)) sum += std::exp(score[d] - top);
        answer[c] = std::log(sum) + top;
    }
    int best = 0;
    for (int c = 1; c < candidate_count; ++c)
        if (answer[c] > answer[best]) best = c;
    double next = -std::numeric_limits<double>::infinity();
    for (int c = 0; c < candidate_count; ++c)
        if (!alike(best, c) && answer[c] > next) next = answer[c];
    choice.best = best;
    choice.letters = letters[best];
    choice.lead = answer[best] - next;
    return choice;
}

} // namespace zebulo
