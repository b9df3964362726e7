// The program's own conversion (its Converter over real streams on in-memory
// files), for tests that compare it with the model block size by block size.
#pragma once

#include <cstddef>
#include <string>

#include "model.hpp"
#include "writer.hpp"

namespace zebulo::test {

using Bytes = std::string;

// How convert_bytes writes its output: as the program does, unless a test
// program sets it otherwise (the one that reruns the conversion tests with
// every text written behind).
inline Writing writing;

// Converts `input` with the settings that the program's own command-line
// reader makes of these option words, reading in blocks of `block` bytes.
// Throws std::invalid_argument when the reader refuses the options, and
// std::runtime_error when the conversion fails. `lost`, where given, tells
// whether some character became '?'.
Bytes convert_bytes(const model::Options& options, const Bytes& input, std::size_t block,
                    bool* lost = nullptr);

} // namespace zebulo::test
