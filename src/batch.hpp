// The run over many files (--files): every file named, or found in a folder
// named, is converted in place on its own, with the safety of a single run,
// by a few workers inside the one process; one line per file on standard
// output, a summary on standard error.
#pragma once

#include <cstddef>

#include "settings.hpp"

namespace zebulo {

// Below this many regular files found the run converts them on its own
// thread: workers are started only once the walk has found this many.
#ifdef ZEBULO_WORKERS_FROM
inline constexpr std::size_t workers_from = ZEBULO_WORKERS_FROM;
#else
inline constexpr std::size_t workers_from = 8;
#endif

// Runs the batch and gives the exit status: 1 if any file had an error, else
// 6 if any was unsure, else 4 if any lost characters, else 0. A signal that
// ends the program ends it once the lines so far are out.
int run_files(const Request& r, const Batch& b, int out_fd = 1);

} // namespace zebulo
