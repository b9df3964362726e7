// The in-place route: the converted text goes into a work file first and is
// copied back over the source once it is whole and on the disk.
#pragma once

#include <cstddef>

#include "descriptors.hpp"
#include "settings.hpp"

namespace zebulo {

// Converts the source, opened as `src`, into itself. `block` is the stream
// block size.
Message run_in_place(const Request& r, Source& src, std::size_t block);

// A signal that came while the source was being rewritten waits until the
// program calls this, once its message is out; then it ends the program. Does
// nothing where no signal came.
void let_signals_through();

} // namespace zebulo
