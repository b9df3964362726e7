// Texts for tests that need many bytes of Polish-shaped input.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace zebulo::test {

using Bytes = std::string;

// `size` bytes drawn from Windows-1250 words and letters, CR, LF, "=", and the
// bytes 00 and FF.
Bytes sample_text(std::size_t size, std::mt19937& rng);

} // namespace zebulo::test
