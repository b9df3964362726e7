// The run: which route a conversion takes, the report of -auto, and the
// program itself. Nothing prints or exits except zebulo_main; the rest reports
// what happened and zebulo_main turns that into a message and an exit status.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "buffer.hpp"
#include "settings.hpp"

namespace zebulo {

// The whole conversion run, with the in-place route when source and
// destination are one file. `block` is the stream block size.
Message run_conversion(const Request& r, std::size_t block = default_block);

// The report of -auto: reads the whole source and sets `line` to the option of
// its standard, or where the answer is unsure (`unsure`) to the close
// candidates, best first, separated by spaces; a line ends with LF.
// no_letters where the text holds no byte above 127.
Message run_report(const Request& r, std::string& line);

// --survey: one line per file named or found in a folder named, on `out_fd`
// (changing nothing); gives the exit status: 1 where some file could not be
// read or standard output not written, else 6 where some standard could not
// be told, else 4 where the conversion into the destination would lose
// characters, else 0.
int run_survey(const Request& r, std::span<const char* const> names, int out_fd);

// The program: parses, runs, prints the one message on `out_fd`, and returns
// the exit status.
int zebulo_main(int argc, const char* const* argv, int out_fd = 1);

} // namespace zebulo
