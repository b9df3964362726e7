// The look of -auto at a text, as the letter step will see it: over the
// whole of a source that can be read twice, or over the start of one that
// cannot, held while the guess is made.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "descriptors.hpp"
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

// Reads `in` to its end, from the fill that stands in it, with the whole text
// deciding one guess; sets `guessed` to its option (empty: no Polish letter).
// Gives the last fill: the end, or a read failure. Where `check` is given it
// gets the check of the text (text_check.hpp); a source found not text is
// read no further, and `guessed` is left empty.
InputStream::Fill look_to_end(bool mime, InputStream& in, InputStream::Fill fill,
                              std::string_view& guessed, TextCheck* check = nullptr);

// The plan of -auto for a source that can be read twice: the text is read to
// its end from the fill that stands in `in`. Nothing on a read failure; the
// caller reads the source again from its start. `check` as for look_to_end.
std::optional<Plan> plan_from_whole(const Request& r, InputStream& in, InputStream::Fill fill,
                                    TextCheck* check = nullptr);

// What holding a source while -auto looks at it ended with.
struct Held {
    InputStream::Fill fill; // the fill that the conversion goes on with
    Message written;        // none, write_error when passing text through failed, or
                            // not_text: what was looked at is not text
    Plan plan;              // with the guessed source standard
};

// The look of -auto at a source that cannot be read twice. Until the first
// byte above 127 comes, what came is let through `conv` (whose letters are not
// converted yet: no standard changes such text) as it is read, but for a last
// "=" or "=X" under -MIME and a last CR under a line-end option, which wait
// for what follows. From that byte on the text is held in `in` (made with a
// block of auto_hold bytes) and looked at for at most auto_hold bytes, or
// less once the guess is certain. What is looked at is checked for text: once
// it is found not text, the look ends, and what came in the fill that showed
// it is not let through.
Held look_while_holding(const Request& r, InputStream& in, InputStream::Fill fill, Converter& conv,
                        OutputStream& out);

// The first fill of a source and the plan of its run, before anything is
// made: with -auto, where the source can be read twice (`twice`), the text is
// read to its end, guessed, and read again from its start; where it is not
// text, `refused` says so, and it is not read again. Nothing where a read
// failed.
struct Start {
    InputStream::Fill first;
    Plan plan;
    Message refused = Message::none; // or not_text
};
std::optional<Start> start_run(const Request& r, Source& src, InputStream& in, bool twice);

} // namespace zebulo
