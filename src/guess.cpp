#include "guess.hpp"

#include <cmath>
#include <limits>

#include "kernels.hpp"
#include "letters.hpp"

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

void tally(Tally& t, const std::uint8_t* p, std::size_t n) {
    kernels::active().tally.run(t, p, n);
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
