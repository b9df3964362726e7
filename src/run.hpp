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
};

// The exact text of a message (empty for none); the help is all 18 texts.
std::string_view message_text(Message m);
// 0 for none, the usage line and the help; 2 for the command-line errors; 1 for file errors.
int exit_status(Message m);

struct Settings {
    const char* source = nullptr; // plik_zrodlowy
    const char* dest = nullptr;   // plik_wynikowy; the source's name when none was given
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    Selection letters;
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
    // that is already in `in`. Returns none, read_error or write_error.
    Message run(InputStream& in, InputStream::Fill first, OutputStream& out);

  private:
    LetterStep letters_;
    bool mime_;
    LineEnds line_ends_;
    Buffer scratch_; // for line ends that grow (CR LF)
};

// The whole conversion run, with the in-place route when source and
// destination are one file. `block` is the stream block size.
Message run_conversion(const Settings& s, std::size_t block = default_block);

// The program: parses, runs, prints the one message on `out_fd`, and returns
// the exit status.
int zebulo_main(int argc, const char* const* argv, int out_fd = 1);

} // namespace zebulo
