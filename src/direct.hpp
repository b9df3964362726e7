// The direct route: the converted text goes straight into the destination.
#pragma once

#include <cstddef>

#include "descriptors.hpp"
#include "settings.hpp"

namespace zebulo {

// Converts the source, opened as `src`, into the destination, which is
// another file or a standard stream. `block` is the stream block size.
Message run_direct(const Request& r, Source& src, std::size_t block);

} // namespace zebulo
