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

// SIGINT, SIGTERM and SIGHUP that came while the source was being rewritten
// wait until the program calls this, once its message is out; then they end
// it. Does nothing where the route never ran.
void let_signals_through();

} // namespace zebulo
