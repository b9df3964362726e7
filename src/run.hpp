// The run: which route a conversion takes, the report of -auto, and the
// program itself. Nothing prints or exits except zebulo_main; the rest reports
// what happened and zebulo_main turns that into a message and an exit status.
#pragma once

#include <cstddef>
#include <string>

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

// The program: parses, runs, prints the one message on `out_fd`, and returns
// the exit status.
int zebulo_main(int argc, const char* const* argv, int out_fd = 1);

} // namespace zebulo
