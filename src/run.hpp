// Run control: the command line, the conversion run and the in-place route.
// Nothing here prints or exits except zebulo_main; the rest reports what
// happened and zebulo_main turns that into a message and an exit status.
#pragma once

#include <cstddef>
#include <string_view>

#include "letters.hpp"
#include "line_ends.hpp"
#include "streams.hpp"
#include "utf8.hpp"

namespace zebulo {

enum class Message {
    none,
    usage,
    help,
    too_few,
    too_many,
    bad_arguments,
    read_error,
    write_error,
    no_work_file,
    work_file_stays,
    no_letters, // -auto found no Polish letter to tell the standard by
    // The whole text was written, but some character had no form in the
    // destination and became '?'. No text is printed.
    characters_lost,
};

// The exact text of a message (empty for none); the help is all 18 texts.
std::string_view message_text(Message m);
// 0 for none, the usage line and the help; 2 for the command-line errors; 1 for file errors;
// 3 where the report of -auto found no Polish letter; 4 where characters became '?'.
int exit_status(Message m);

struct Settings {
    const char* source = nullptr; // plik_zrodlowy
    const char* dest = nullptr;   // plik_wynikowy; the source's name when none was given
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    Selection letters;
    // -auto: the source standard is told from the text. The destination is
    // then auto_dest; with none, the run only reports the guess.
    bool auto_source = false;
    const Standard* auto_dest = nullptr;

    bool report() const { return auto_source && !auto_dest; }
};

struct Parsed {
    Message message = Message::none; // none: go on with the run
    Settings settings;
};

// Checks the arguments in the documented order; argv[0] is the program name.
Parsed parse_arguments(int argc, const char* const* argv);

// Whether the two names should be taken for one name, by the rule of this build
// (exact, or ignoring ASCII letter case where file names ignore case).
bool same_name(std::string_view a, std::string_view b);

// The transformations of one run, applied block by block: "=XX" decoding, then
// the line-end rule, then the letter step.
class Converter {
  public:
    explicit Converter(const Settings& s, std::size_t block = default_block);

    // Converts the rest of `in` into `out`. `first` is the result of the fill
    // that is already in `in`; what stands there may be more than a block (a
    // source held while -auto looked at it), and is converted a block at a
    // time. Returns none, read_error or write_error.
    Message run(InputStream& in, InputStream::Fill first, OutputStream& out);

    // Converts the first n bytes that stand in `in`, which are not the end of
    // the text: what -auto lets through before it has decided. Returns none
    // or write_error.
    Message pass(InputStream& in, std::size_t n, OutputStream& out);
    // From here on, the letters are converted between these standards.
    void use_letters(const Selection& s) { letters_ = LetterStep(s, block_); }
    // After a whole run: characters_lost where some character became '?', else none.
    Message outcome() const { return letters_.lost() ? Message::characters_lost : Message::none; }

  private:
    // Converts the next n <= block + max_give_back bytes of `in`; `last`: they
    // end the text.
    Message piece(InputStream& in, std::size_t n, bool last, OutputStream& out);

    std::size_t block_;
    LetterStep letters_;
    bool mime_;
    LineEnds line_ends_;
    Buffer scratch_; // for line ends that grow (CR LF)
};

// The whole conversion run, with the in-place route when source and
// destination are one file. `block` is the stream block size.
Message run_conversion(const Settings& s, std::size_t block = default_block);

// The report of -auto: reads the whole source and sets `guessed` to the option
// of its standard; no_letters where no candidate finds a Polish letter.
Message run_report(const Settings& s, std::string_view& guessed);

// With -auto, a source that cannot be read twice is looked at for at most
// this much of its input before its conversion begins.
inline constexpr std::size_t auto_hold = 1024 * 1024;

// The program: parses, runs, prints the one message on `out_fd`, and returns
// the exit status.
int zebulo_main(int argc, const char* const* argv, int out_fd = 1);

} // namespace zebulo
