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
#include "pipeline.hpp"
#include "settings.hpp"
#include "streams.hpp"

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
// deciding one guess; sets `guessed` to its option (empty: no Polish letter),
// or, for a mixed text, to the word of its standards, and `mixed` (where
// given) to its mix. Gives the last fill: the end, or a read failure.
// `others` (where given): the one-byte lines may hold paragraphs in other
// standards (see look_at_paragraphs), with `dominant` their standard and
// `one_byte_bytes` their bytes above 127.
struct Dominant {
    const Standard* standard = nullptr;
    std::uint64_t one_byte_bytes = 0;
};
InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              std::string_view& guessed, std::optional<Mixed>* mixed = nullptr,
                              Dominant* others = nullptr);

// With `others` from look_to_end, the text read again from `fill`: the
// paragraphs in other one-byte standards. Sets `guessed` to the word of the
// standards found and `plan` (where given) to their conversion, where some
// are found. Gives the last fill.
InputStream::Fill look_again(const Request& r, InputStream& in, InputStream::Fill fill,
                             const Dominant& others, const std::optional<Mixed>& mixed,
                             std::string_view& guessed, Plan* plan);

// The plan of -auto for a source that can be read twice: the text is read to
// its end from the fill that stands in `in`. Nothing on a read failure; the
// caller reads the source again from its start.
std::optional<Plan> plan_from_whole(const Request& r, InputStream& in, InputStream::Fill fill);

// What holding a source while -auto looks at it ended with.
struct Held {
    InputStream::Fill fill; // the fill that the conversion goes on with
    Message written;        // none, or write_error when passing text through failed
    Plan plan;              // with the guessed source standard
};

// The look of -auto at a source that cannot be read twice. Until the first
// byte above 127 comes, what came is let through `conv` (whose letters are not
// converted yet: no standard changes such text) as it is read, but for a last
// "=" or "=X" under -MIME and a last CR under a line-end option, which wait
// for what follows. From that byte on the text is held in `in` (made with a
// block of auto_hold bytes) and looked at for at most auto_hold bytes, or
// less once the guess is certain.
Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out);

// The first fill of a source and the plan of its run, before anything is
// made: with -auto, where the source can be read twice (`twice`), the text is
// read to its end, guessed, and read again from its start. Nothing where a
// read failed.
struct Start {
    InputStream::Fill first;
    Plan plan;
};
std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice);

} // namespace zebulo
