#include "parts.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zebulo {

namespace {

// The first CR or LF in p[0, n), or nullptr.
const std::uint8_t* line_end(const std::uint8_t* p, std::size_t n) {
    const void* lf = std::memchr(p, '\n', n);
    const std::size_t before =
        lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p) : n;
    const void* cr = std::memchr(p, '\r', before);
    return static_cast<const std::uint8_t*>(cr ? cr : lf);
}

// Where the last line of p[0, n) begins (0: it holds no line end).
std::size_t last_line(const std::uint8_t* p, std::size_t n) {
    for (std::size_t k = n; k > 0; --k)
        if (p[k - 1] == '\n' || p[k - 1] == '\r') return k;
    return 0;
}

// A segment's kind, from its bytes above 127 and the UTF-8 structure of its
// bytes (a sequence under way at its end is one cut by its cap or the end).
SegmentKind kind_of(std::uint64_t high, const Utf8Structure& s) {
    if (high == 0) return SegmentKind::ascii;
    return s.strays == 0 ? SegmentKind::utf8 : SegmentKind::one_byte;
}

// Ready for the next segment: a sequence under way (cut by a cap) goes on
// into it.
void next_segment(Utf8Structure& s) {
    s.strays = 0;
    s.sequences = 0;
}

const Standard* standard_of(std::string_view option) {
    for (const Standard& s : standards)
        if (s.option == option) return &s;
    return nullptr;
}

} // namespace

bool Segmenter::feed(const std::uint8_t* p, std::size_t n, bool last, Take take, void* context) {
    std::size_t i = 0;
    while (i < n) {
        const std::size_t room = max_segment - held_n_;
        const std::size_t limit = std::min(n - i, room);
        const std::uint8_t* e = line_end(p + i, limit);
        const std::size_t to = e ? static_cast<std::size_t>(e - p) + 1 : i + limit;
        const bool ends = e || to - i == room;
        const std::uint64_t h = count_high(p + i, to - i);
        if (h || s_.need) check_utf8(s_, p + i, to - i);
        high_ += h;
        if (ends || (last && to == n)) {
            const SegmentKind kind = kind_of(high_, s_);
            const bool closed = e != nullptr || (last && to == n);
            bool ok;
            if (held_n_) {
                std::memcpy(held_.get() + held_n_, p + i, to - i);
                ok = take(context, held_.get(), held_n_ + (to - i), kind, closed);
            } else {
                ok = take(context, p + i, to - i, kind, closed);
            }
            if (!ok) return false;
            next_segment(s_);
            high_ = 0;
            held_n_ = 0;
        } else {
            std::memcpy(held_.get() + held_n_, p + i, to - i);
            held_n_ += to - i;
        }
        i = to;
    }
    if (last && held_n_) {
        const bool ok = take(context, held_.get(), held_n_, kind_of(high_, s_), true);
        held_n_ = 0;
        high_ = 0;
        next_segment(s_);
        return ok;
    }
    return true;
}

namespace {

std::size_t place_of(const Standard* s) {
    for (std::size_t k = 0; k < standards.size(); ++k)
        if (&standards[k].get() == s) return k;
    return 0;
}

// The Polish letters of a one-byte standard among the bytes above 127.
std::array<bool, 128> letters_of(const Standard& s) {
    std::array<bool, 128> letter{};
    for (std::uint8_t code : *s.table)
        if (code >= 128) letter[code - 128] = true;
    return letter;
}

} // namespace

std::uint64_t Paragraphs::next(const std::uint8_t* p, std::size_t n) {
    const bool ends = n && (p[n - 1] == '\n' || p[n - 1] == '\r');
    if (line_start_ && !(after_cr_ && n == 1 && p[0] == '\n')) { // not the LF of a CR LF
        std::size_t k = 0;
        while (k < n && (p[k] == ' ' || p[k] == '\t')) ++k;
        const bool blank = k == n || (ends && k == n - 1);
        auto begins = [&](std::string_view w) {
            return n >= w.size() && std::memcmp(p, w.data(), w.size()) == 0;
        };
        const bool head = begins("From ") || begins("\x01") || begins("AREA:");
        if (blank) {
            blank_before_ = true;
        } else {
            if (any_ && (blank_before_ || head)) ++index_;
            any_ = true;
            blank_before_ = false;
        }
    }
    line_start_ = ends;
    after_cr_ = n && p[n - 1] == '\r';
    return index_;
}

bool may_hold_others(const Tally& t, const Standard& dominant) {
    if (!parts_on || dominant.utf8()) return false;
    const std::array<bool, 128> letter = letters_of(dominant);
    for (std::size_t b = 0; b < 128; ++b)
        if (t.high[b] && !letter[b]) return true;
    return false;
}

InputStream::Fill look_at_paragraphs(bool mime, FrontStep front, InputStream& in,
                                     InputStream::Fill fill, const Standard& dominant, bool utf8,
                                     std::uint64_t utf8_bytes, std::uint64_t one_byte_bytes,
                                     Parts& out) {
    auto found = std::make_shared<ParagraphStandards>();
    const std::array<bool, 128> letter = letters_of(dominant);
    const Guesser fresh(false);
    Guesser g = fresh;
    std::uint64_t para_high = 0, fed = 0, current = 0;
    std::uint64_t bytes_of[standards.size()] = {};
    constexpr std::uint64_t paragraph_cap = 64 * 1024; // of a paragraph's one-byte lines, guessed
    auto finish = [&] {
        if (para_high == 0) return;
        const Tally& t = g.counted();
        bool other = false;
        std::uint64_t dominant_letters = 0, high = 0;
        for (std::size_t b = 0; b < 128; ++b) {
            other |= t.high[b] && !letter[b];
            dominant_letters += letter[b] ? t.high[b] : 0;
            high += t.high[b];
        }
        if (other && found->n < max_exceptions) {
            const Guesser::Reading v = g.reading();
            const Standard* s = standard_of(v.option);
            bool alike = s && s->page && dominant.page;
            for (std::size_t b = 0; alike && b < 128; ++b)
                alike = !t.high[b] || s->page[b] == dominant.page[b];
            // Its own reading must find more letters than the rest's, and
            // three in four of its bytes above 127 letters.
            if (s && !s->utf8() && s != &dominant && !alike && v.letters >= paragraph_letters &&
                v.lead >= paragraph_lead && v.letters > dominant_letters &&
                4 * v.letters >= 3 * high) {
                found->index[found->n] = current;
                found->standard[found->n++] = s;
                bytes_of[place_of(s)] += para_high;
                one_byte_bytes -= std::min(one_byte_bytes, para_high);
            }
        }
        g = fresh;
        para_high = fed = 0;
    };
    Segmenter seg;
    if (!seg.ready()) return InputStream::Fill::error;
    Paragraphs numbers;
    std::uint64_t looked = 0;
    auto take = [&](const std::uint8_t* p, std::size_t n, SegmentKind kind, bool) {
        const std::uint64_t k = numbers.next(p, n);
        if (k != current) {
            finish();
            current = k;
        }
        if (kind == SegmentKind::one_byte || (!utf8 && kind == SegmentKind::utf8)) {
            if (fed < paragraph_cap) g.count(p, n);
            fed += n;
            para_high += count_high(p, n);
        }
        return true;
    };
    for (;; fill = in.fill()) {
        if (fill == InputStream::Fill::error) return fill;
        const bool end = fill == InputStream::Fill::end;
        const std::uint8_t* text = in.data();
        const std::size_t n = front(in, in.size(), end, mime);
        seg.feed(text, n, end, take);
        looked += n;
        if (end || looked >= paragraph_look) break;
    }
    finish();
    // The standards in order of size.
    std::uint64_t size[standards.size()] = {};
    size[place_of(&dominant)] = one_byte_bytes;
    if (utf8) size[place_of(&standard::utf8)] = utf8_bytes;
    for (std::size_t k = 0; k < standards.size(); ++k) size[k] += bytes_of[k];
    out = Parts{};
    out.utf8 = utf8;
    out.one_byte = &dominant;
    for (std::size_t k = 0; k < standards.size(); ++k)
        if (size[k] || (k == place_of(&dominant)) ||
            (utf8 && &standards[k].get() == &standard::utf8))
            out.found[out.n++] = &standards[k].get();
    std::stable_sort(out.found, out.found + out.n, [&](const Standard* a, const Standard* b) {
        return size[place_of(a)] > size[place_of(b)];
    });
    if (found->n) out.paragraphs = found;
    return fill;
}

std::string_view parts_word(const Parts& p) {
    static std::string word;
    word.clear();
    for (std::size_t k = 0; k < p.n; ++k) {
        if (k) word += '+';
        word.append(k ? p.found[k]->option.substr(1) : p.found[k]->option);
    }
    return word;
}

std::string_view mixed_word(const Mixed& m) {
    // One run reports one text: the word lives until the program ends.
    static std::string word;
    const std::string_view utf8 = standard::utf8.option, other = m.one_byte->option;
    word.assign(m.utf8_larger ? utf8 : other);
    word += '+';
    word.append((m.utf8_larger ? other : utf8).substr(1)); // one word: the dash once
    return word;
}

// ---------------------------------------------------------------------------
// The look.

LineScan::LineScan(Guesser& whole)
    : whole_(whole), utf8_(true), one_byte_(false), held_(allocate_buffer(max_segment)) {}

void LineScan::count(const std::uint8_t* p, std::size_t n, bool at_end) {
    if (!held_) { // no memory for it: the text is taken as one
        whole_.count(p, n);
        return;
    }
    // Until a UTF-8 segment comes, the one-byte segments are guessed with
    // all of the text before it.
    if (!split_) one_byte_ = whole_;
    const bool followed = whole_.follows_utf8() && !whole_.certain();
    const Utf8Structure before = whole_.utf8();
    whole_.count(p, n);
    if (n == 0) {
        if (at_end && seg_len_) segment_end(p, 0, 0, true);
        return;
    }
    // What the whole guesser found of the piece's UTF-8 structure.
    const Utf8Structure& after = whole_.utf8();
    const std::uint64_t strays = after.strays - before.strays;
    const std::uint64_t sequences = after.sequences - before.sequences;
    if (followed && strays == 0 && s_.strays == 0 && clean(p, n, after, at_end)) return;
    // Most pieces of one-byte text: UTF-8 sequences stand in them by chance
    // at most, far fewer than the bytes that stray; and a text far from
    // UTF-8 is taken as one-byte text from there on.
    if ((!followed || sequences * one_byte_ratio < strays) && one_byte_only(p, n, at_end)) return;
    // Segment by segment.
    std::size_t i = 0;
    while (i < n) {
        const std::size_t room = max_segment - static_cast<std::size_t>(seg_len_);
        const std::size_t limit = std::min(n - i, room);
        const std::uint8_t* e = line_end(p + i, limit);
        const std::size_t to = e ? static_cast<std::size_t>(e - p) + 1 : i + limit;
        const bool ends = e || to - i == room;
        const std::uint64_t high = count_high(p + i, to - i);
        if (high || s_.need) check_utf8(s_, p + i, to - i);
        seg_high_ += high;
        seg_len_ += to - i;
        if (ends || (at_end && to == n)) {
            segment_end(p, i, to, false);
        } else {
            std::memcpy(held_.get() + held_n_, p + i, to - i);
            held_n_ += to - i;
        }
        i = to;
    }
    if (at_end && seg_len_) segment_end(p, n, n, true);
}

// A piece of one-byte text: its segments with a byte above 127 are taken as
// one-byte segments all, in one go (a UTF-8 line among them goes unseen
// here; the conversion still sorts it). False where its last segment is
// too long, and nothing was done.
bool LineScan::one_byte_only(const std::uint8_t* p, std::size_t n, bool at_end) {
    const std::size_t from = last_line(p, n);
    if ((from ? n - from : seg_len_ + n) > max_segment) return false;
    const std::uint64_t high = count_high(p, n);
    if (from == 0) {
        // The segment under way goes on (whatever follows, a one-byte one
        // where it holds a byte above 127).
        if (high) s_.strays = std::max<std::uint64_t>(s_.strays, 1);
        seg_high_ += high;
        seg_len_ += n;
        std::memcpy(held_.get() + held_n_, p, n);
        held_n_ += n;
    } else {
        const std::uint64_t tail = count_high(p + from, n - from);
        if (seg_high_ + (high - tail)) {
            take_one_byte(p, 0, from);
            one_byte_bytes_ += seg_high_ + (high - tail);
        }
        Utf8Structure u; // the last line, from its start
        if (tail) check_utf8(u, p + from, n - from);
        s_ = u;
        seg_high_ = tail;
        seg_len_ = n - from;
        std::memcpy(held_.get(), p + from, n - from);
        held_n_ = n - from;
    }
    if (at_end && seg_len_) segment_end(p, n, n, true);
    return true;
}

// A piece in which no byte above 127 strays (`t`: its structure from the
// segment under way): every segment that ends in it is ASCII or UTF-8.
// False where its last segment is too long, and nothing was done.
bool LineScan::clean(const std::uint8_t* p, std::size_t n, const Utf8Structure& t, bool at_end) {
    const std::size_t from = last_line(p, n);
    const std::uint64_t tail = from ? n - from : seg_len_ + n;
    if (tail > max_segment) return false;
    const std::uint64_t high = count_high(p, n);
    if (high) {
        split_ = true;
        if (!utf8_.certain()) utf8_.count(p, n);
        utf8_bytes_ += high;
    }
    s_ = t;
    next_segment(s_);
    if (from) {
        seg_high_ = count_high(p + from, n - from);
        held_n_ = 0;
    } else {
        seg_high_ += high;
    }
    std::memcpy(held_.get() + held_n_, p + from, n - from);
    held_n_ += n - from;
    seg_len_ = tail;
    if (at_end) {
        held_n_ = 0; // UTF-8 or ASCII: counted already
        seg_len_ = seg_high_ = 0;
    }
    return true;
}

void LineScan::segment_end(const std::uint8_t* p, std::size_t from, std::size_t to, bool) {
    switch (kind_of(seg_high_, s_)) {
    case SegmentKind::ascii:
        break;
    case SegmentKind::utf8:
        if (!split_) {
            // From here on the one-byte segments are guessed apart: with all
            // that came before this segment.
            split_ = true;
            if (held_n_ == 0 && from) one_byte_.count(p, from);
        }
        if (!utf8_.certain()) {
            if (held_n_) utf8_.count(held_.get(), held_n_);
            if (to > from) utf8_.count(p + from, to - from);
        }
        utf8_bytes_ += seg_high_;
        break;
    case SegmentKind::one_byte:
        take_one_byte(p, from, to);
        one_byte_bytes_ += seg_high_;
        break;
    }
    next_segment(s_);
    seg_len_ = seg_high_ = 0;
    held_n_ = 0;
}

void LineScan::take_one_byte(const std::uint8_t* p, std::size_t from, std::size_t to) {
    if (!split_) return; // the whole guesser counts it
    if (held_n_) one_byte_.count(held_.get(), held_n_);
    if (to > from) one_byte_.count(p + from, to - from);
}

std::optional<Mixed> LineScan::mixed() const {
    if (!parts_on || utf8_bytes_ == 0 || one_byte_bytes_ == 0) return std::nullopt;
    // A line or two that a one-byte text spells like UTF-8 by chance (its
    // bytes read as Polish letters one by one) is no UTF-8 part.
    if (utf8_.guess() != standard::utf8.option) return std::nullopt;
    // Nor are the sequences that pairs of a one-byte text's characters
    // make by chance: where the UTF-8 is the smaller part, a quarter of its
    // sequences (of those counted) or more must be Polish letters.
    if (utf8_bytes_ < one_byte_bytes_) {
        std::uint64_t letters = 0;
        for (const Utf8Code& code : *standard::utf8.pairs)
            letters +=
                utf8_.counted()
                    .pairs[static_cast<std::size_t>((code[0] - 0xC3) * 64 + (code[1] - 0x80))];
        if (letters * 4 < utf8_.utf8().sequences) return std::nullopt;
    }
    const Standard* s = standard_of(one_byte_.guess());
    if (!s || s->utf8()) return std::nullopt;
    const Verdict v = one_byte_.verdict(nullptr);
    return Mixed{s, utf8_bytes_ >= one_byte_bytes_, utf8_bytes_, one_byte_bytes_,
                 v, v.kind == Verdict::Kind::unsure};
}

// ---------------------------------------------------------------------------
// The conversion.

PartStep::PartStep(const Selection& utf8, const Selection& one_byte, std::size_t block,
                   Buffer table, std::shared_ptr<const ParagraphStandards> paragraphs,
                   const Standard* dest, bool utf8_parts)
    : utf8_(utf8, block, std::move(table)), one_byte_(one_byte, block),
      paragraphs_(std::move(paragraphs)), utf8_parts_(utf8_parts) {
    if (!paragraphs_ || !dest) return;
    for (std::size_t k = 0; k < paragraphs_->n; ++k) {
        std::unique_ptr<LetterStep>& step = others_[place_of(paragraphs_->standard[k])];
        if (step) continue;
        Selection sel;
        sel.copy(*paragraphs_->standard[k]);
        sel.copy(*dest);
        step = std::make_unique<LetterStep>(sel, block);
    }
}

bool PartStep::ready() const {
    return seg_.ready() && utf8_.ready() && one_byte_.ready();
}

std::uint64_t PartStep::lost_count() const {
    std::uint64_t n = utf8_.lost_count() + one_byte_.lost_count();
    for (const auto& step : others_) n += step ? step->lost_count() : 0;
    return n;
}

bool PartStep::lost() const {
    bool lost = utf8_.lost() || one_byte_.lost();
    for (const auto& step : others_) lost |= step && step->lost();
    return lost;
}

bool PartStep::convert(const std::uint8_t* p, std::size_t n, bool last, OutputStream& out) {
    const bool fed = seg_.feed(p, n, last,
                               [&](const std::uint8_t* q, std::size_t k, SegmentKind kind,
                                   bool closed) { return emit(q, k, kind, closed, out); });
    if (!fed) return false;
    static constexpr std::uint8_t none = 0;
    if (last && utf8_open_ && !put(utf8_, &none, 0, true, out)) return false;
    return flush(out);
}

bool PartStep::emit(const std::uint8_t* p, std::size_t n, SegmentKind kind, bool closed,
                    OutputStream& out) {
    LetterStep* other = &one_byte_;
    if (paragraphs_) {
        const std::uint64_t k = numbers_.next(p, n);
        while (next_ < paragraphs_->n && paragraphs_->index[next_] < k) ++next_;
        if (next_ < paragraphs_->n && paragraphs_->index[next_] == k)
            if (LetterStep* step = others_[place_of(paragraphs_->standard[next_])].get())
                other = step;
    }
    if (!utf8_parts_ && kind == SegmentKind::utf8) kind = SegmentKind::one_byte;
    if (kind == SegmentKind::utf8) {
        utf8_open_ = !closed;
        return put(utf8_, p, n, closed, out);
    }
    // What the UTF-8 step may still hold goes out before.
    if (utf8_open_) {
        utf8_open_ = false;
        if (!put(utf8_, p, 0, true, out)) return false;
    }
    return put(*other, p, n, true, out);
}

bool PartStep::put(LetterStep& step, const std::uint8_t* p, std::size_t n, bool last,
                   OutputStream& out) {
    constexpr std::size_t min_room = LetterStep::max_output(256);
    std::size_t at = 0;
    do {
        if (block_ && block_->capacity() - used_ < min_room && !flush(out)) return false;
        if (!block_) {
            block_.emplace(out.lend());
            used_ = 0;
        }
        std::uint8_t* o = block_->data() + used_;
        const std::size_t room = block_->capacity() - used_;
        if (step.in_place()) {
            const std::size_t k = std::min(n - at, room);
            std::memcpy(o, p + at, k);
            step.map(o, k);
            at += k;
            used_ += k;
        } else {
            const Converted c = step.convert(p + at, n - at, o, room, last);
            at += c.read;
            used_ += c.written;
            if (c.read == 0 && at < n && !flush(out)) return false;
        }
    } while (at < n);
    return true;
}

bool PartStep::flush(OutputStream& out) {
    if (!block_) return true;
    const bool ok = out.write(std::move(*block_), used_);
    block_.reset();
    used_ = 0;
    return ok;
}

} // namespace zebulo
