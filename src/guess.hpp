// Telling the standard of a text from the text itself (-auto).
//
// One pass (counting.hpp) counts every byte above 127, with whether an ASCII letter follows
// it, and checks the text's UTF-8 structure: its well-formed multi-byte
// sequences and the bytes above 127 that stand in none (where the text is
// clean UTF-8 beyond doubt, from a point on a fixed grid of its own offsets
// until its first stray byte, those bytes are only counted). A text whose
// bytes above 127 all stand in well-formed sequences (but at most one in a
// thousand) is UTF-8 text, unless only a couple of sequences are there and a
// one-byte reading finds nothing but Polish letters in them. Any other text is
// read by each one-byte candidate through its whole code page, and scored by
// how often each character occurs, and how often an ASCII letter follows it,
// on real text in several languages (Polish first), by how much ASCII stands
// around them, and, for the first 256 bytes above 127, by the ASCII letters
// before and after each and their case ("s" is often before a-ogonek, never
// before s-acute) and by the language of the ASCII words near each (English
// words around a byte make an em dash likelier than o-acute); candidates that
// read every byte seen as the same character give the same conversion and
// count as one answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "counting.hpp"
#include "standards.hpp"
#include "text_check.hpp"

namespace zebulo {

// The candidates, the standards whose records say -auto considers them, in
// the order that breaks ties: the first of the best.
inline constexpr auto guess_candidates = [] {
    constexpr std::size_t n = [] {
        std::size_t k = 0;
        for (const Standard& s : standards) k += s.auto_candidate();
        return k;
    }();
    std::array<const Standard*, n> c{};
    for (const Standard& s : standards)
        if (s.auto_candidate()) c.at(static_cast<std::size_t>(s.auto_rank)) = &s;
    return c;
}();
static_assert(
    [] {
        for (std::size_t rank = 0; rank < guess_candidates.size(); ++rank) {
            int holders = 0;
            for (const Standard& s : standards) holders += s.auto_rank == static_cast<int>(rank);
            if (holders != 1) return false;
        }
        return true;
    }(),
    "the candidates' places in the tie order are 0, 1, 2, ... each once");

// A set of candidates: bit k stands for guess_candidates[k].
inline constexpr std::uint32_t all_candidates = (1u << guess_candidates.size()) - 1;
static_assert(guess_candidates.size() < 32, "a set of candidates fits one word");

// What -auto concludes from the text it counted, for a conversion into a
// destination (the report: into UTF-8, the characters themselves).
struct Verdict {
    enum class Kind {
        no_letters, // no byte above 127: nothing to convert
        sure,       // one answer
        unsure      // the best answer and others too close to it to call
    };
    Kind kind = Kind::no_letters;
    // sure: the standard taken; unsure: the close candidates, best first, each
    // the first in the tie order of the readings that convert alike.
    std::array<const Standard*, guess_candidates.size()> options{};
    std::size_t count = 0;
    // sure: every candidate allowed that converts all that was counted into the
    // destination as the answer does (the answer among them); only UTF-8 where
    // it is UTF-8.
    std::uint32_t kept = 0;
    // sure: a byte-order mark began the text, which makes it UTF-8 whatever follows.
    bool marked = false;
};

// The rule that tells a sure answer from an unsure one: `lead` is the natural
// logarithm of how much likelier the best answer is than the best one that
// converts differently, `letters` the Polish letters the best reading finds.
bool too_close(double lead, std::uint64_t letters);

// The bytes above 127 (at b - 128) that the candidates of `kept` convert into
// `dest` (none: into UTF-8) in more than one way.
std::array<bool, 128> differing(std::uint32_t kept, const Standard* dest);

struct GuessModel;

class Guesser {
  public:
    // `settles`: the answer may be settled before the text ends (for input
    // that cannot be read twice, which is held while it is looked at).
    // Otherwise the whole text decides; only a byte-order mark settles it.
    // `allowed`: the candidates it may answer (a pipe that chooses again
    // among the readings it kept).
    explicit Guesser(bool settles = true, std::uint32_t allowed = all_candidates)
        : model_(shared_model()), settles_(settles), allowed_(allowed) {}

    // The next piece of the text as the letter step sees it, in order; a
    // piece may end inside a UTF-8 pair.
    void count(const std::uint8_t* p, std::size_t n);
    // The answer is settled: a byte-order mark began the text, or (where it
    // settles) one reading explains 20 letters or more so much better than
    // any reading that converts differently that it is taken; later text is
    // not counted.
    bool certain() const { return settled_ >= 0; }
    // Some byte above 127 has been seen.
    bool any_high() const;
    // The option of the guessed standard ("-mzv", "-utf8", ...); empty when no
    // byte above 127 was seen. The best answer also where it is unsure.
    std::string_view guess() const;
    // What the text counted so far says, for a conversion into `dest` (none:
    // the report, into UTF-8): readings that convert it alike there count as
    // one answer, and the best answer is unsure where too_close() says so
    // against the best that converts differently.
    Verdict verdict(const Standard* dest = nullptr) const;

    // Lets the model go while nothing is counted (the conversion that follows
    // a look); reopen() takes it again.
    void rest() { model_.reset(); }
    // The answer is open again, among `allowed` only, and counting goes on
    // with the next piece (what came since it settled, or since rest(), was
    // not counted): a pipe chooses again among the readings it kept.
    void reopen(std::uint32_t allowed);

    // The UTF-8 structure of the text counted, and its bytes above 127.
    const Utf8Structure& utf8() const { return utf8_; }
    std::uint64_t high() const { return high_; }

    // How sure the guess is: the natural logarithm of how much likelier the
    // best reading is than the best that converts differently (infinite
    // where nothing else is in question), the letters it finds, and, where
    // the two are too close to call, the options of the readings in
    // question, the best first, joined by spaces ("-mac -kwu"; empty where
    // the guess is sure or no byte above 127 was seen).
    struct Sureness {
        double lead = 0;
        std::uint64_t letters = 0;
        std::string close;
    };
    Sureness sureness() const;

    // What was tallied: all but the clean UTF-8 text left out (see above).
    const Tally& counted() const { return tally_; }
    // Whether the text is text at all: every piece counted is checked, also
    // once the answer is settled.
    const TextCheck& text_check() const { return text_; }
    // The best answer into UTF-8 with what it rests on: the option (empty: no
    // byte above 127), the letters its reading finds, and its margin, the
    // natural logarithm of how much likelier it is than the likeliest answer
    // that converts differently (infinite for UTF-8 text and after a
    // byte-order mark).
    struct Reading {
        std::string_view option;
        std::uint64_t letters = 0;
        double lead = 0;
    };
    Reading reading() const;
    // Whether the UTF-8 structure is still followed (a text far from UTF-8
    // is not followed further).
    bool follows_utf8() const { return !not_utf8_; }

  private:
    struct Choice {
        int best = -1;             // index in guess_candidates, -1: no byte above 127
        std::uint64_t letters = 0; // letters the best reading finds
        double lead = 0;           // its margin over the best reading that converts differently
        // Each candidate's score and the letters it finds (with any byte above 127).
        double score[guess_candidates.size()];
        std::uint64_t letters_of[guess_candidates.size()];
    };
    // A choice grouped by what the readings convert into in `dest` (none:
    // UTF-8), among the allowed candidates: the best answer, its margin over
    // the best that converts differently, its letters, and each answer's
    // likelihood.
    struct Ranking {
        int best = -1;
        double lead = 0;
        std::uint64_t letters = 0;
        double answer[guess_candidates.size()];
    };
    Ranking rank(const Choice& c, const Standard* dest) const;
    // The allowed candidates that read every byte counted into dest as `best` does.
    std::uint32_t agreeing(int best, const Standard* dest) const;
    // The model the guessers share while any is alive.
    static std::shared_ptr<const GuessModel> shared_model();
    Choice choose() const;
    void count_part(const std::uint8_t* p, std::size_t n, int prev);
    void note_early(const std::uint8_t* p, std::size_t n, int before);
    void read_words(const std::uint8_t* p, std::size_t n, std::uint64_t to);
    void note_words(const std::uint8_t* p, std::size_t n);
    bool utf8_text() const;

    std::shared_ptr<const GuessModel> model_;
    TextCheck text_;
    Tally tally_;
    std::uint64_t seen_ = 0; // bytes counted
    std::uint8_t head_[3] = {};
    int last_ = -1;             // the last byte of the piece before, where it may lead a pair
    bool prev_tallied_ = true;  // that byte was tallied
    bool skipping_ = false;     // the tally is left out (clean UTF-8 text)
    std::uint64_t tallied_ = 0; // bytes above 127 in the tally
    // The first bytes above 127 with what stands before each (see guess.cpp).
    static constexpr int early_max = 256;
    std::uint32_t early_[early_max];
    int early_n_ = 0;
    // What the ASCII pairs near them weigh in each language; where the next
    // pair not yet read begins, and where the pairs to read end; the last
    // bytes of the text before the piece.
    static constexpr std::size_t word_window = 32;
    double words_[guess_languages] = {};
    std::uint64_t words_to_ = 0, ahead_to_ = 0;
    std::uint8_t behind_[word_window] = {};
    std::size_t behind_n_ = 0;
    std::uint64_t high_ = 0; // bytes above 127 counted
    Utf8Structure utf8_;
    bool not_utf8_ = false; // too many strays for UTF-8 text: no longer followed
    bool settles_;
    std::uint32_t allowed_;
    int settled_ = -1;
    bool marked_ = false; // settled by a byte-order mark
    std::uint64_t next_check_ = 16;
    std::uint64_t checks_from_ = 0; // the bytes above 127 counted when the answer was opened
};

} // namespace zebulo
