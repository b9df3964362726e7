// The look of -auto at a text, as the letter step will see it: over the
// whole of a source that can be read twice, or over the start of one that
// cannot, held while the guess is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "parts.hpp"
#include <string_view>

#include "descriptors.hpp"
#include "guess.hpp"
#include "pipeline.hpp"
#include "settings.hpp"
#include "streams.hpp"
#include "text_check.hpp"

namespace zebulo {

// With -auto, a source that cannot be read twice is looked at for at most
// this much of its input before its conversion begins.
inline constexpr std::size_t auto_hold = 1024 * 1024;

// The plan of a request whose source standard -auto guessed; where it found
// no letter (`guessed` empty), no letter is changed.
Plan with_guess(const Request& r, std::string_view guessed);
// The plan of a mixed text: its UTF-8 parts from UTF-8, the others from
// their standard.
Plan with_mix(const Request& r, const Mixed& m);

// Reads `in` to its end, from the fill that stands in it, with the whole text
// deciding one verdict for a conversion into `dest` (none: the report).
// Gives the last fill: the end, or a read failure. Where `check` is given it
// gets the check of the text (text_check.hpp); a source found not text is
// read no further, and `verdict` is left as it was. `mixed` (where given):
// the mix of a mixed text, whose verdict is then its standards' (see
// parts.hpp). `others` (where given): the one-byte lines may hold paragraphs
// in other standards (see look_at_paragraphs), with `standard` their
// standard and `one_byte_bytes` their bytes above 127.
struct Dominant {
    const Standard* standard = nullptr;
    std::uint64_t one_byte_bytes = 0;
};
InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              const Standard* dest, Verdict& verdict, TextCheck* check = nullptr,
                              std::optional<Mixed>* mixed = nullptr, Dominant* others = nullptr);

// With `others` from look_to_end, the text read again from `fill`: the
// paragraphs in other one-byte standards. Sets `guessed` to the word of the
// standards found and `plan` (where given) to their conversion, where some
// are found. Gives the last fill.
InputStream::Fill look_again(const Request& r, InputStream& in, InputStream::Fill fill,
                             const Dominant& others, const std::optional<Mixed>& mixed,
                             std::string_view& guessed, Plan* plan);

// The conversion from -auto of a source that cannot be read twice. Until the
// first byte above 127 comes, what came is let through `conv` (whose letters
// are not converted yet: no standard changes such text) as it is read, but
// for a last "=" or "=X" under -MIME and a last CR under a line-end option,
// which wait for what follows. From that byte on the text is held in `in`
// (made with a block of auto_hold bytes) and looked at for at most auto_hold
// bytes, or less once the guess is certain; then it is converted. The
// conversion goes on with every reading that agrees on all that was seen, as
// long as the text holds only bytes they convert alike; at the first byte
// they convert differently the text is held and looked at again from there,
// to choose among them. Where the answer is UTF-8, a stray byte that leaves
// too many in the text so far is held and looked at likewise. Unsure: nothing
// after what was written is written. Returns none, characters_lost,
// read_error, write_error or unsure.
Message convert_held(const Request& r, InputStream& in, InputStream::Fill first, Converter& conv,
                     OutputStream& out);

// The first fill of a source and the plan of its run, before anything is
// made: with -auto, where the source can be read twice (`twice`), the text is
// read to its end, guessed, and read again from its start (not where the
// guess is unsure or the source is not text: `outcome` then says so, and the
// run makes nothing).
// Nothing where a read failed.
struct Start {
    InputStream::Fill first;
    Plan plan;
    Message outcome = Message::none;
};
std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice);

} // namespace zebulo
