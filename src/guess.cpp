#include "guess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/mman.h>

#include "kernels.hpp"
#include "letters.hpp"

namespace zebulo {

namespace {

// The frequencies (the data of each candidate's record, and letter_data):
// how often each character of a candidate's page occurs in each language, how
// often an ASCII letter follows it, and what stands around the letters in
// Polish, counted by `bench/accuracy.py train` on the training part of
// Debian's manual pages and message catalogues; the settings below are
// chosen on the validation part, and the accuracy benchmark measures only
// on the held-out files.
const LetterFrequencies& letter_data = data::letter_frequencies;

// The weight of a character never counted in a language, against counts; of
// a C1 control.
constexpr double unseen = 0.5, control = 0.005;
// The logarithm of how much likelier a text is taken to be Polish than any one
// of the other languages before anything is read.
constexpr double other_language = -4.0;
// At most this much ASCII per byte above 127 counts towards the language.
constexpr std::uint64_t ascii_around = 64;
// The words near the first bytes above 127 tell the languages apart too: the
// ASCII Guesser::word_window bytes before and after each is read as pairs of
// ASCII characters, by how often each pair stands in each language, each
// pair's logarithm weighing this much. This weight, the window, the share
// of quoted Polish below and the strengths of the back-off are the best on
// the validation texts of bench/corpus.py, never on the held-out ones.
constexpr double word_weight = 1.0;
// The share of another language's text taken to be Polish words quoted in it
// (a name, a file name): its characters are Polish ones that often, where
// the language itself seldom has them.
constexpr double quoted_polish = 0.002;

// Back-off: where a feature was seldom or never counted, what is known of
// its parts stands in, weighted as this many counts of its own: what follows
// a character (an ASCII letter or not) backs off to what follows the
// characters of its kind (a Polish letter, another character) in the
// language; what stands around a letter, to what stands before it and after
// it apart, and each of those to what stands around the letters at all; the
// cases there, to the cases around the letters at all; an ASCII pair, to how
// often its second character stands at all. An unseen pair of a common
// letter thus costs what its parts make likely, far less than a character
// the language does not have.
constexpr double follow_prior = 1000.0;
constexpr double around_prior = 300.0, side_prior = 1000.0, case_prior = 1000.0;
constexpr double word_prior = 5.0;
// Tables: a box-drawing, block or shade character (a frame) that training
// seldom or never saw counts as this share of an average frame more, where
// it stands as tables stand (choose(): beside another frame, or at the start
// or the end of a line; a frame alone in running text does not); what
// follows a frame backs off to what follows the frames at all (above); what follows a byte above
// 127 where another byte above 127 follows it (a letter, a frame, another character, in the
// reading) backs off to what follows those bytes at all, weighted as this many counts.
constexpr double frame_prior = 1.0, high_pair_prior = 10.0;

// Too close to call: a guess that finds 1 to unsure_letters - 1 letters is
// unsure where the best reading is less than e^unsure_lead times as likely
// as the best one that converts differently (a text without a Polish letter
// keeps its letters whatever the reading, and is never unsure). Set on the
// validation texts of bench/corpus.py (the smallest lead that leaves no
// wrong answer among the sure ones at 1 to 4 letters there), so that on the
// held-out ones answers given as sure are right 99.9% of the time at 1 to 4
// letters, 99.98% at 5 to 19 and always at 20 or more, with at most 3%,
// 0.3% and none of those texts unsure.
constexpr double unsure_lead = 3.0;
constexpr std::uint64_t unsure_letters = 20;

// Ends a scan once this many letters are read and the best reading is this
// much more likely (its natural logarithm) than any that converts differently.
constexpr std::uint64_t settle_letters = 20;
constexpr double settle_lead = 30.0;
// Ends a scan as UTF-8 text once this many well-formed sequences, and no
// stray byte, are seen.
constexpr std::uint64_t settle_sequences = 32;
// A text with this many stray bytes, one in 16 of its bytes above 127 or more,
// is not UTF-8 text, whatever follows.
constexpr std::uint64_t far_strays = 256;

constexpr int candidate_count = static_cast<int>(std::size(guess_candidates));
static_assert(standard::utf8.auto_rank == 0, "UTF-8 comes first in the tie order");
constexpr int utf8_index = 0;
constexpr int languages = guess_languages;
// What stands beside a byte: an ASCII letter a to z of either case (0 to 25),
// other ASCII (26), a byte above 127 (27); 28: not known yet.
constexpr int classes = 28;

} // namespace

// Each one-byte candidate's reading of the bytes above 127: its character, the
// letter it is (-1: none), and by language the logarithms of how likely the
// character is, and of an ASCII letter following it or anything else.
struct GuessModel {
    std::uint32_t character[candidate_count][128];
    std::int8_t letter[candidate_count][128];
    double ascii[languages]; // of any byte below 128
    double weight[candidate_count][languages][128];
    double before_letter[candidate_count][languages][128];
    double before_other[candidate_count][languages][128];
    // For what stands around one of the first bytes above 127, in Polish (row
    // k: letter k, row 18: another character): the logarithm of how much
    // likelier the class before it and after it together (before * classes +
    // after), or before it alone (after not known yet), is than around a
    // letter at all, and the same for the case of the ASCII letters there.
    double around[19][classes * classes];
    double after[19][classes];
    double letter_case[19][9];
    // The kind of each byte in each reading (0 a Polish letter, 1 a frame, 2
    // another character), and in Polish the logarithm of how likely the kind
    // of a byte above 127 is after one of each kind ([first][second]).
    std::int8_t kind[candidate_count][128];
    double next_kind[3][3];
    // By language, what a frame's back-off adds to the logarithm of its
    // weight (0 for the other bytes): taken back from each of the first
    // bytes above 127 that stands as no table stands, alone in running text.
    double frame_credit[candidate_count][languages][128];
    // By language, the logarithm of how likely each ASCII character is after
    // the one before it ([first * 27 + second]: a to z of either case, other
    // ASCII), times word_weight.
    double words[languages][27 * 27];
};

namespace {

// Shares of the cells of `row`, each smoothed towards `prior` (shares too),
// weighted `weight`.
template <int N> void shares(const double* row, const double* prior, double weight, double* out) {
    double sum = 0;
    for (int k = 0; k < N; ++k) sum += row[k];
    for (int k = 0; k < N; ++k) out[k] = (row[k] + weight * prior[k]) / (sum + weight);
}

// What stands around a byte in a row of the counts: the shares of the pairs
// (smoothed towards the product of the classes apart), of the class before,
// of the cases.
struct Around {
    double pair[classes * classes], before[classes], cases[9];
};

// `prior` (null: even shares) is what is known around the letters at all,
// which the sides apart and the cases back off to.
struct Sides {
    double before[classes], after[classes], cases[9];
};

Around around_of(const double* pairs, const double* cases, const Sides* prior, Sides& sides) {
    constexpr int n = classes * classes;
    double before[classes] = {}, after[classes] = {};
    for (int k = 0; k < n; ++k) before[k / classes] += pairs[k], after[k % classes] += pairs[k];
    double even[n];
    for (double& e : even) e = 1.0 / classes;
    double even_cases[9];
    for (double& e : even_cases) e = 1.0 / 9;
    Around a;
    shares<classes>(before, prior ? prior->before : even, prior ? side_prior : classes / 2.0,
                    a.before);
    shares<classes>(after, prior ? prior->after : even, prior ? side_prior : classes / 2.0,
                    sides.after);
    double product[n];
    for (int k = 0; k < n; ++k) product[k] = a.before[k / classes] * sides.after[k % classes];
    shares<n>(pairs, product, around_prior, a.pair);
    shares<9>(cases, prior ? prior->cases : even_cases, prior ? case_prior : 4.5, a.cases);
    std::memcpy(sides.before, a.before, sizeof a.before);
    std::memcpy(sides.cases, a.cases, sizeof a.cases);
    return a;
}

void make_model(GuessModel& m) {
    std::memset(&m, 0, sizeof m);
    constexpr int n = classes * classes;
    double all_pairs[n] = {}, all_cases[9] = {};
    for (int r = 0; r < 18; ++r) {
        for (int k = 0; k < n; ++k) all_pairs[k] += letter_data.around[r][k];
        for (int k = 0; k < 9; ++k) all_cases[k] += letter_data.cases[r][k];
    }
    Sides letters;
    const Around all = around_of(all_pairs, all_cases, nullptr, letters);
    for (int r = 0; r < 19; ++r) {
        // A capital and its small letter share what stands around them (the
        // classes ignore case; the cases are weighed apart).
        const int small = r < 18 ? r % 9 : r;
        double pairs[n], cases[9];
        for (int k = 0; k < n; ++k)
            pairs[k] =
                letter_data.around[small][k] + (r < 18 ? letter_data.around[small + 9][k] : 0);
        for (int k = 0; k < 9; ++k) cases[k] = letter_data.cases[r][k];
        Sides sides;
        const Around a = around_of(pairs, cases, &letters, sides);
        for (int k = 0; k < n; ++k) m.around[r][k] = std::log(a.pair[k] / all.pair[k]);
        for (int k = 0; k < classes; ++k) m.after[r][k] = std::log(a.before[k] / all.before[k]);
        for (int k = 0; k < 9; ++k) m.letter_case[r][k] = std::log(a.cases[k] / all.cases[k]);
    }
    for (int l = 0; l < languages; ++l) {
        // How often each character stands second in a pair.
        double second[27] = {}, all = 0;
        for (int k = 0; k < 27 * 27; ++k) second[k % 27] += letter_data.ascii[l][k];
        for (double x : second) all += x;
        for (double& x : second) x = (x + 0.5) / (all + 13.5);
        for (int first = 0; first < 27; ++first) {
            const std::uint32_t* row = &letter_data.ascii[l][first * 27];
            double sum = 0;
            for (int k = 0; k < 27; ++k) sum += row[k];
            for (int k = 0; k < 27; ++k)
                m.words[l][first * 27 + k] =
                    word_weight * std::log((row[k] + word_prior * second[k]) / (sum + word_prior));
        }
    }
    {
        const std::uint32_t* pairs = letter_data.high_pairs;
        double second[3] = {}, all = 0;
        for (int k = 0; k < 9; ++k) second[k % 3] += pairs[k], all += pairs[k];
        for (double& x : second) x = (x + 1) / (all + 3);
        for (int first = 0; first < 3; ++first) {
            const double row = pairs[first * 3] + pairs[first * 3 + 1] + pairs[first * 3 + 2];
            for (int k = 0; k < 3; ++k)
                m.next_kind[first][k] = std::log(
                    (pairs[first * 3 + k] + high_pair_prior * second[k]) / (row + high_pair_prior));
        }
    }
    for (int c = 0; c < candidate_count; ++c) {
        for (int b = 0; b < 128; ++b) m.letter[c][b] = -1, m.kind[c][b] = 2;
        for (auto& row : m.frame_credit[c])
            for (double& x : row) x = 0;
        if (c == utf8_index) continue;
        const Standard& s = *guess_candidates[c];
        const PageFrequencies* counts = s.trained;
        for (int b = 0; b < 128; ++b) m.character[c][b] = s.page[b];
        std::int8_t letter[128];
        for (std::int8_t& k : letter) k = -1;
        first_position_wins(*s.table, [&](std::uint8_t code, std::size_t k) {
            if (code >= 128) letter[code - 128] = static_cast<std::int8_t>(k);
        });
        auto is_frame = [](std::uint32_t u) { return u >= 0x2500 && u <= 0x259F; };
        for (int b = 0; b < 128; ++b)
            m.kind[c][b] = letter[b] >= 0 ? 0 : is_frame(s.page[b]) ? 1 : 2;
        for (int l = 0; l < languages; ++l) {
            const double total = static_cast<double>(letter_data.chars[l][0]) + 128 * unseen;
            // What an average frame counts in this language: the frames of
            // the page over all 160 of U+2500 to U+259F (the same in every
            // page that holds them all; less in one that holds fewer).
            double frames = 0;
            for (int b = 0; b < 128; ++b)
                if (m.kind[c][b] == 1) frames += counts->seen[l][b];
            const double frame_average = frames / 160;
            m.ascii[l] = std::log(static_cast<double>(letter_data.chars[l][1]) / total);
            // How often an ASCII letter follows a Polish letter of the page, a
            // frame, and another character, in this language.
            double seen[3] = {}, followed[3] = {};
            for (int b = 0; b < 128; ++b) {
                seen[m.kind[c][b]] += counts->seen[l][b];
                followed[m.kind[c][b]] += counts->before_letter[l][b];
            }
            for (int b = 0; b < 128; ++b) {
                const double n = counts->seen[l][b] +
                                 (m.kind[c][b] == 1 ? frame_prior * frame_average : 0),
                             f = counts->before_letter[l][b];
                const int kind = m.kind[c][b];
                const double share = (followed[kind] + 0.5) / (seen[kind] + 1);
                // A C1 control (or a byte the page leaves undefined) is all but
                // never text.
                const std::uint32_t u = s.page[b];
                const double floor = u == 0 || (u >= 0x80 && u <= 0x9F) ? control : unseen;
                const double quoted = l == 0 ? 0
                                             : quoted_polish * total * counts->seen[0][b] /
                                                   static_cast<double>(letter_data.chars[0][0]);
                m.weight[c][l][b] = std::log((n + quoted + floor) / total);
                m.frame_credit[c][l][b] =
                    m.weight[c][l][b] - std::log((counts->seen[l][b] + quoted + floor) / total);
                m.before_letter[c][l][b] =
                    std::log((f + follow_prior * share) / (n + follow_prior));
                m.before_other[c][l][b] =
                    std::log((n - f + follow_prior * (1 - share)) / (n + follow_prior));
            }
        }
        std::memcpy(m.letter[c], letter, sizeof letter);
    }
}

// The model takes some 400 KiB. It is made when a guesser needs it, and its
// pages are given back to the system once the last guesser is gone, so that
// the conversion after a guess does not keep them as well (static, so that
// having it never fails). The counts it is made from are let go as soon as it
// is made: they are read-only pages of the program, which the system reads
// again from the file should they be needed. Guessers may live on several
// threads (a run over many files): one mutex guards the making and the giving
// back, and a model is given back only where no guesser took it again
// meanwhile.
alignas(4096) GuessModel the_model;
std::mutex model_mutex;
std::weak_ptr<const GuessModel> made_model; // guarded by model_mutex

// Drops the whole pages of [p, p + n) from the program's memory (not from the
// file they are read from).
void let_go(const void* p, std::size_t n) {
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + 4095) / 4096 * 4096;
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) / 4096 * 4096;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void give_back(const GuessModel* m) {
    const std::lock_guard<std::mutex> lock(model_mutex);
    if (!made_model.expired()) return; // taken again and made anew meanwhile
    madvise(const_cast<GuessModel*>(m), sizeof *m / 4096 * 4096, MADV_DONTNEED);
}

} // namespace

std::shared_ptr<const GuessModel> Guesser::shared_model() {
    const std::lock_guard<std::mutex> lock(model_mutex);
    if (std::shared_ptr<const GuessModel> p = made_model.lock()) return p;
    make_model(the_model);
    let_go(&letter_data, sizeof letter_data);
    for (const Standard* s : guess_candidates)
        if (s->trained) let_go(s->trained, sizeof *s->trained);
    std::shared_ptr<const GuessModel> p(&the_model, give_back);
    made_model = p;
    return p;
}

// ---------------------------------------------------------------------------
// The decision.

namespace {

// Where the tally may be left out: at each multiple of this many bytes of the
// text, it is decided afresh whether the text so far is clean UTF-8 (see
// Guesser::count).
constexpr std::uint64_t skip_grid = 64 * 1024;
// UTF-8 text with more well-formed sequences than this is -utf8 whatever the
// one-byte readings find (see Guesser::choose).
constexpr std::uint64_t utf8_beyond_doubt = 2;

} // namespace

// A text whose UTF-8 structure is clean (no stray byte) and that holds more
// than utf8_beyond_doubt sequences is -utf8 while it stays clean, whatever the
// tally says: from a multiple of skip_grid bytes where that holds, the tally
// is left out (only the bytes above 127 are counted) until the first stray
// byte, from which on every byte is tallied. The grid and the first stray lie
// in the text itself, so the tally does not depend on the pieces the text
// came in.
void Guesser::count(const std::uint8_t* p, std::size_t n) {
    text_.count(p, n);
    if (settled_ >= 0 || n == 0) return;
    if (seen_ < 3) {
        for (std::size_t i = 0; i < n && seen_ + i < 3; ++i) head_[seen_ + i] = p[i];
        if (seen_ + n >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF &&
            (allowed_ & 1u << utf8_index)) {
            settled_ = utf8_index;
            marked_ = true;
            return;
        }
    }
    const int before = last_;
    const std::uint64_t high_before = high_;
    for (std::size_t at = 0; at < n;) {
        const std::uint64_t offset = seen_ + at;
        std::size_t end = n;
        // Once a stray byte is seen, the rest is tallied in one go.
        if (utf8_.strays == 0 && !not_utf8_) {
            const std::uint64_t in_grid = offset % skip_grid;
            if (in_grid == 0)
                skipping_ = utf8_.sequences > utf8_beyond_doubt && (allowed_ & 1u << utf8_index);
            end =
                at + static_cast<std::size_t>(std::min<std::uint64_t>(n - at, skip_grid - in_grid));
        }
        count_part(p + at, end - at, at ? p[at - 1] : before);
        at = end;
    }
    seen_ += n;
    last_ = p[n - 1];
    const std::uint64_t high = high_;
    if (high != high_before && early_n_ < early_max) note_early(p, n, before);
    if (early_n_ < early_max || words_to_ < ahead_to_) note_words(p, n);
    // A text this far from UTF-8 is not followed further.
    if (utf8_.strays >= far_strays && utf8_.strays * 16 > high) not_utf8_ = true;
    if (!settles_) return;
    const bool utf8_allowed = allowed_ & 1u << utf8_index;
    if (utf8_allowed && utf8_.strays == 0 && utf8_.need == 0 &&
        utf8_.sequences >= settle_sequences) {
        settled_ = utf8_index;
        return;
    }
    if (high < next_check_) return;
    next_check_ = high + (high - checks_from_);
    // A one-byte reading settles only where the text is far from UTF-8.
    if (utf8_allowed && utf8_.strays * 100 <= high) return;
    const Ranking c = rank(choose(), nullptr);
    if (c.best >= 0 && c.letters >= settle_letters && c.lead >= settle_lead) settled_ = c.best;
}

// p[0, n), the byte before it `prev` (-1: none): tallied, or, while
// skipping_, counted only up to its first stray byte and tallied from there.
void Guesser::count_part(const std::uint8_t* p, std::size_t n, int prev) {
    std::size_t from = 0; // where the tally begins
    bool checked = false;
    if (skipping_) {
        const std::uint64_t high = count_high(p, n);
        if (high == 0 && utf8_.need == 0) {
            high_ += high;
            prev_tallied_ = false;
            return;
        }
        const Utf8Structure start = utf8_;
        check_utf8(utf8_, p, n);
        if (utf8_.strays == 0) {
            high_ += high;
            prev_tallied_ = false;
            return;
        }
        // The byte at which the first stray is seen, byte by byte.
        Utf8Structure s = start;
        for (; from < n; ++from) {
            check_utf8_portable(s, p + from, 1);
            if (s.strays) break;
        }
        high_ += count_high(p, from);
        skipping_ = false;
        checked = true;
    }
    if (from == 0 && prev_tallied_) {
        if (prev >= 0xC3 && prev <= 0xC5 && (p[0] & 0xC0) == 0x80)
            ++tally_.pairs[static_cast<std::size_t>((prev - 0xC3) * 64 + (p[0] - 0x80))];
        if (prev >= 128 && ascii_letter(p[0])) ++tally_.before_letter[prev - 128];
    }
    tally(tally_, p + from, n - from);
    prev_tallied_ = true;
    std::uint64_t tallied = 0;
    for (std::uint64_t c : tally_.high) tallied += c;
    const std::uint64_t high = tallied - tallied_;
    tallied_ = tallied;
    high_ += high;
    if (checked || not_utf8_) return;
    if (high != 0 || utf8_.need != 0) check_utf8(utf8_, p, n); // or ASCII that breaks a sequence
}

// A sequence under way where the text counted so far ends (cut by the end of
// the text, or by the end of what a pipe holds) is no stray.
bool Guesser::utf8_text() const {
    if (not_utf8_) return false;
    return utf8_.sequences > 0 && utf8_.strays * 1000 <= high_;
}

// Notes the first bytes above 127 with what stands before and after each: an
// ASCII letter (0 to 25) or anything else (26), and after the last byte of a
// piece, not known yet (27), and the case of those ASCII letters (as in
// letter_case): b - 128, the class before times 128, the class after times
// 4096, the cases times 131072, where a byte above 127 follows, 1 + 2 *
// (that byte - 128) times 2^21, and 2^29 where it stands at the start or the
// end of a line.
void Guesser::note_early(const std::uint8_t* p, std::size_t n, int before) {
    auto class_of = [](int c) {
        if (c < 0) return 26u;
        if (c >= 128) return 27u;
        return ascii_letter(static_cast<std::uint8_t>(c))
                   ? static_cast<std::uint32_t>((c | 0x20) - 'a')
                   : 26u;
    };
    auto case_of = [](int c) {
        return c >= 0 && ascii_letter(static_cast<std::uint8_t>(c)) ? (c & 0x20 ? 0u : 1u) : 2u;
    };
    const std::uint64_t start = seen_ - n; // where the piece stands in the text
    read_words(p, n, ahead_to_);
    for (std::size_t i = 0; i < n && early_n_ < early_max; ++i) {
        if (p[i] < 128) continue;
        // The ASCII pairs around it, each read once, those before the piece
        // too and those after it with the pieces that follow.
        const std::uint64_t at = start + i;
        words_to_ = std::max(words_to_, at > word_window ? at - word_window : 0);
        ahead_to_ = std::max(ahead_to_, at + word_window);
        read_words(p, n, ahead_to_);
        const std::uint32_t cls = class_of(i ? p[i - 1] : before);
        const std::uint32_t next = i + 1 < n ? class_of(p[i + 1]) : 28u;
        const std::uint32_t cases =
            case_of(i ? p[i - 1] : before) * 3 + (i + 1 < n ? case_of(p[i + 1]) : 2u);
        // A byte above 127 after it: 1, and that byte - 128 times 2.
        const std::uint32_t pair = i + 1 < n && p[i + 1] >= 128
                                       ? 1u | static_cast<std::uint32_t>(p[i + 1] - 128) << 1
                                       : 0u;
        // At the start or the end of a line (or of the text).
        auto line_end = [](int c) { return c < 0 || c == '\n' || c == '\r'; };
        const std::uint32_t edge =
            line_end(i ? p[i - 1] : before) || (i + 1 < n && line_end(p[i + 1])) ? 1u : 0u;
        early_[early_n_++] = static_cast<std::uint32_t>(p[i] - 128) | cls << 7 | next << 12 |
                             cases << 17 | pair << 21 | edge << 29;
    }
}

// Reads the pairs of ASCII characters that begin at words_to_ up to `to`
// (where the text stands: the piece p[0, n) and what stands before it in
// behind_), weighing the languages by them.
void Guesser::read_words(const std::uint8_t* p, std::size_t n, std::uint64_t to) {
    const std::uint64_t start = seen_ - n;
    words_to_ = std::max(words_to_, start - behind_n_);
    to = std::min(to, seen_ - 1);
    if (words_to_ >= to) return;
    auto at = [&](std::uint64_t k) {
        return k >= start ? p[k - start] : behind_[behind_n_ - (start - k)];
    };
    auto word_class = [](std::uint8_t c) { return ascii_letter(c) ? (c | 0x20) - 'a' : 26; };
    const GuessModel& m = *model_;
    for (std::uint64_t k = words_to_; k < to; ++k) {
        const std::uint8_t a = at(k), b = at(k + 1);
        if ((a | b) >= 128) continue;
        // A run of one character ("aaaa", "====") is no word: its pair counts
        // once.
        if (a == b && k > start - behind_n_ && at(k - 1) == a) continue;
        const int first = word_class(a), second = word_class(b);
        if (first == 26 && second == 26) continue;
        for (int l = 0; l < languages; ++l) words_[l] += m.words[l][first * 27 + second];
    }
    words_to_ = to;
}

// After each piece, while words may still be read: the pairs it ends that a
// byte above 127 before it asks for, and its last bytes for the pairs before
// a byte above 127 in the pieces that follow.
void Guesser::note_words(const std::uint8_t* p, std::size_t n) {
    read_words(p, n, ahead_to_);
    if (n >= word_window) {
        std::memcpy(behind_, p + n - word_window, word_window);
        behind_n_ = word_window;
    } else {
        const std::size_t keep = std::min(behind_n_, word_window - n);
        std::memmove(behind_, behind_ + behind_n_ - keep, keep);
        std::memcpy(behind_ + keep, p, n);
        behind_n_ = keep + n;
    }
}

void Guesser::reopen(std::uint32_t allowed) {
    if (!model_) model_ = shared_model();
    allowed_ = allowed;
    settled_ = -1;
    marked_ = false;
    checks_from_ = high_;
    next_check_ = high_ + 16;
}

bool Guesser::any_high() const {
    if (settled_ == utf8_index && seen_ < 3) return true; // the byte-order mark
    return high_ != 0;
}

std::string_view Guesser::guess() const {
    if (settled_ >= 0) return guess_candidates[settled_]->option;
    const Ranking c = rank(choose(), nullptr);
    return c.best < 0 ? std::string_view() : guess_candidates[c.best]->option;
}

bool too_close(double lead, std::uint64_t letters) {
    return letters >= 1 && letters < unsure_letters && lead < unsure_lead;
}

Guesser::Reading Guesser::reading() const {
    const Ranking k = rank(choose(), nullptr);
    if (settled_ >= 0) {
        // A byte-order mark, or a lead that settled it before the end.
        const bool same = k.best == settled_;
        return {guess_candidates[settled_]->option, same ? k.letters : 0,
                same && settled_ != utf8_index ? k.lead : std::numeric_limits<double>::infinity()};
    }
    if (k.best < 0) return {};
    return {guess_candidates[k.best]->option, k.letters, k.lead};
}

namespace {

// The logarithm of the sum of the exponentials of x[0, n).
double log_sum_exp(const double* x, int n) {
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < n; ++k) top = std::max(top, x[k]);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += std::exp(x[k] - top);
    return top + std::log(sum);
}

} // namespace

Guesser::Choice Guesser::choose() const {
    const GuessModel& m = *model_;
    const auto& high = tally_.high;
    Choice choice;
    if (high_ == 0) return choice;
    double score[candidate_count];
    std::uint64_t letters[candidate_count] = {};
    // The ASCII around the bytes above 127 tells the languages apart (a
    // language with fewer of them is likelier where they are few); what
    // stands farther away from them is not counted.
    const double ascii = static_cast<double>(std::min(seen_ - high_, ascii_around * (high_ + 1)));
    for (int c = 0; c < candidate_count; ++c) {
        score[c] = -std::numeric_limits<double>::infinity();
        if (c == utf8_index) continue;
        double by_language[languages];
        for (int l = 0; l < languages; ++l) {
            double s = (l == 0 ? 0 : other_language) + ascii * m.ascii[l] + words_[l];
            for (int b = 0; b < 128; ++b) {
                if (high[b] == 0) continue;
                const std::uint64_t before = tally_.before_letter[b];
                s += static_cast<double>(high[b]) * m.weight[c][l][b] +
                     static_cast<double>(before) * m.before_letter[c][l][b] +
                     static_cast<double>(high[b] - before) * m.before_other[c][l][b];
            }
            by_language[l] = s;
        }
        // What stands before the first bytes, in Polish.
        for (int e = 0; e < early_n_; ++e) {
            const std::uint32_t b = early_[e] & 127, cls = early_[e] >> 7 & 31,
                                next = early_[e] >> 12 & 31;
            const int k = m.letter[c][b] >= 0 ? m.letter[c][b] : 18;
            by_language[0] += next < classes ? m.around[k][cls * classes + next] : m.after[k][cls];
            by_language[0] += m.letter_case[k][early_[e] >> 17 & 15];
            if (early_[e] >> 21 & 1)
                by_language[0] += m.next_kind[m.kind[c][b]][m.kind[c][early_[e] >> 22 & 127]];
            // A frame stands in a table: beside another frame, or at the start
            // or the end of a line. Alone in running text (a dash, a sign in
            // another page) it is no table, and its back-off does not count.
            if (m.kind[c][b] == 1 && !(early_[e] >> 29 & 1)) {
                const bool frame_after =
                    (early_[e] >> 21 & 1) && m.kind[c][early_[e] >> 22 & 127] == 1;
                const bool frame_before = cls == 27 && e > 0 && m.kind[c][early_[e - 1] & 127] == 1;
                if (!frame_after && !frame_before)
                    for (int l = 0; l < languages; ++l) by_language[l] -= m.frame_credit[c][l][b];
            }
        }
        score[c] = log_sum_exp(by_language, languages);
        for (int b = 0; b < 128; ++b)
            if (m.letter[c][b] >= 0) letters[c] += high[b];
    }
    std::copy(score, score + candidate_count, choice.score);
    std::copy(letters, letters + candidate_count, choice.letters_of);
    int best = 1;
    for (int c = 2; c < candidate_count; ++c)
        if (score[c] > score[best]) best = c;

    // UTF-8 text is -utf8, unless it holds only a couple of sequences, the
    // best one-byte reading finds nothing but Polish letters above 127, and
    // UTF-8 reads them as something else.
    if (utf8_text()) {
        std::uint64_t utf8_letters = 0;
        for (const Utf8Code& code : *standard::utf8.pairs) {
            const int lead = code[0] - 0xC3, trail = code[1] - 0x80;
            if (lead >= 0 && lead < 3 && trail >= 0 && trail < 64)
                utf8_letters += tally_.pairs[static_cast<std::size_t>(lead * 64 + trail)];
        }
        const bool polish_bytes = letters[best] == high_ && utf8_.sequences <= 2 && high_ >= 2 &&
                                  utf8_letters < utf8_.sequences;
        if (!polish_bytes) {
            choice.best = utf8_index;
            choice.letters = utf8_.sequences;
            choice.lead = std::numeric_limits<double>::infinity();
            return choice;
        }
    }

    // Two readings convert alike when they read every byte seen as the same
    // character.
    auto alike = [&](int c, int d) {
        if (c == d) return true;
        if (c == utf8_index || d == utf8_index) return false;
        for (int b = 0; b < 128; ++b)
            if (high[b] && m.character[c][b] != m.character[d][b]) return false;
        return true;
    };
    // Each answer's likelihood: the sum over the readings that convert alike.
    double answer[candidate_count];
    for (int c = 0; c < candidate_count; ++c) {
        answer[c] = -std::numeric_limits<double>::infinity();
        if (c == utf8_index) continue;
        double alike_scores[candidate_count];
        int n = 0;
        for (int d = 1; d < candidate_count; ++d)
            if (alike(c, d)) alike_scores[n++] = score[d];
        answer[c] = log_sum_exp(alike_scores, n);
    }
    best = 1;
    for (int c = 2; c < candidate_count; ++c)
        if (answer[c] > answer[best]) best = c;
    double next = -std::numeric_limits<double>::infinity();
    for (int c = 1; c < candidate_count; ++c)
        if (!alike(best, c) && answer[c] > next) next = answer[c];
    choice.best = best;
    choice.letters = letters[best];
    choice.lead = answer[best] - next;
    return choice;
}

// ---------------------------------------------------------------------------
// The verdict: the choice grouped by what each reading writes in the
// destination.

namespace {

// What each one-byte candidate makes of each byte above 127 in a destination:
// into UTF-8 (and for the report) the character it reads; into a byte
// standard the byte the letter step writes (its letters are moved, every
// other byte stays), so that readings that differ only in characters that
// are no letter in either convert alike there.
struct Images {
    std::uint32_t of[candidate_count][128] = {};

    explicit Images(const Standard* dest) {
        for (int c = 0; c < candidate_count; ++c) {
            if (c == utf8_index) continue;
            const Standard& s = *guess_candidates[c];
            if (!dest || dest->utf8()) {
                for (int b = 0; b < 128; ++b) of[c][b] = s.page[b];
                continue;
            }
            std::uint8_t bytes[128];
            for (int b = 0; b < 128; ++b) bytes[b] = static_cast<std::uint8_t>(128 + b);
            LetterMap(*s.table, *dest->table).apply(bytes, 128);
            for (int b = 0; b < 128; ++b) of[c][b] = bytes[b];
        }
    }
    // Whether c and d convert every byte counted in `high` alike.
    bool alike(int c, int d, const std::array<std::uint64_t, 128>& high) const {
        if (c == d) return true;
        if (c == utf8_index || d == utf8_index) return false;
        for (int b = 0; b < 128; ++b)
            if (high[b] && of[c][b] != of[d][b]) return false;
        return true;
    }
};

bool in(std::uint32_t set, int c) {
    return set >> c & 1u;
}

} // namespace

Guesser::Ranking Guesser::rank(const Choice& choice, const Standard* dest) const {
    Ranking k;
    for (double& a : k.answer) a = -std::numeric_limits<double>::infinity();
    if (choice.best < 0) return k;
    if (choice.best == utf8_index && in(allowed_, utf8_index)) {
        k.best = utf8_index;
        k.lead = std::numeric_limits<double>::infinity();
        k.letters = choice.letters;
        k.answer[utf8_index] = 0;
        return k;
    }
    const Images images(dest);
    const auto& high = tally_.high;
    for (int c = 0; c < candidate_count; ++c) {
        if (c == utf8_index || !in(allowed_, c)) continue;
        double alike_scores[candidate_count];
        int n = 0;
        for (int d = 1; d < candidate_count; ++d)
            if (in(allowed_, d) && images.alike(c, d, high)) alike_scores[n++] = choice.score[d];
        k.answer[c] = log_sum_exp(alike_scores, n);
    }
    // The best answer; where several are equal, the one the choice named, else
    // the first in the tie order.
    int best = choice.best != utf8_index && in(allowed_, choice.best) ? choice.best : -1;
    for (int c = 1; c < candidate_count; ++c)
        if (in(allowed_, c) && (best < 0 || k.answer[c] > k.answer[best])) best = c;
    if (best < 0) return k;
    double next = -std::numeric_limits<double>::infinity();
    for (int c = 1; c < candidate_count; ++c)
        if (in(allowed_, c) && !images.alike(best, c, high) && k.answer[c] > next)
            next = k.answer[c];
    k.best = best;
    k.lead = k.answer[best] - next;
    k.letters = choice.letters_of[best];
    return k;
}

std::uint32_t Guesser::agreeing(int best, const Standard* dest) const {
    if (best == utf8_index) return 1u << utf8_index;
    const Images images(dest);
    std::uint32_t kept = 0;
    for (int c = 1; c < candidate_count; ++c)
        if (in(allowed_, c) && images.alike(best, c, tally_.high)) kept |= 1u << c;
    return kept;
}

Verdict Guesser::verdict(const Standard* dest) const {
    Verdict v;
    auto name = [&v](int c) {
        v.options[v.count++] = guess_candidates[static_cast<std::size_t>(c)];
    };
    if (settled_ >= 0) {
        v.kind = Verdict::Kind::sure;
        name(settled_);
        v.kept = agreeing(settled_, dest);
        v.marked = marked_;
        return v;
    }
    const Ranking k = rank(choose(), dest);
    if (k.best < 0) return v;
    name(k.best);
    v.kept = agreeing(k.best, dest);
    if (!too_close(k.lead, k.letters)) {
        v.kind = Verdict::Kind::sure;
        return v;
    }
    v.kind = Verdict::Kind::unsure;
    // Every other answer within the margin, each by the first of its readings
    // in the tie order, the likeliest first.
    const Images images(dest);
    int close[candidate_count];
    int n = 0;
    for (int c = 1; c < candidate_count; ++c) {
        if (!in(allowed_, c) || in(v.kept, c) ||
            !too_close(k.answer[k.best] - k.answer[c], k.letters))
            continue;
        bool first = true;
        for (int d = 1; d < c && first; ++d)
            first = !(in(allowed_, d) && images.alike(c, d, tally_.high));
        if (first) close[n++] = c;
    }
    std::stable_sort(close, close + n, [&k](int a, int b) { return k.answer[a] > k.answer[b]; });
    for (int i = 0; i < n; ++i) name(close[i]);
    return v;
}

std::array<bool, 128> differing(std::uint32_t kept, const Standard* dest) {
    std::array<bool, 128> differ{};
    const Images images(dest);
    int first = -1;
    for (int c = 1; c < candidate_count; ++c) {
        if (!in(kept, c)) continue;
        if (first < 0) first = c;
        for (int b = 0; b < 128; ++b)
            if (images.of[c][b] != images.of[first][b]) differ[static_cast<std::size_t>(b)] = true;
    }
    return differ;
}

Guesser::Sureness Guesser::sureness() const {
    Sureness s;
    if (settled_ >= 0) {
        s.lead = std::numeric_limits<double>::infinity();
        return s;
    }
    const Ranking k = rank(choose(), nullptr);
    s.lead = k.lead;
    s.letters = k.letters;
    const Verdict v = verdict(nullptr);
    if (v.kind == Verdict::Kind::unsure)
        for (std::size_t i = 0; i < v.count; ++i) {
            if (i) s.close += ' ';
            s.close += v.options[i]->option;
        }
    return s;
}

} // namespace zebulo
