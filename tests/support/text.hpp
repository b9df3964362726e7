// Texts for tests that need many bytes of Polish-shaped input, drawn at random.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace zebulo::test {

using Bytes = std::string;

// `size` bytes drawn from Windows-1250 words and letters, CR, LF, "=", and the
// bytes 00 and FF.
Bytes sample_text(std::size_t size, std::mt19937& rng);

// `n` bytes of any value.
Bytes random_bytes(std::mt19937& rng, std::size_t n);

// `n` bytes, three in four drawn from `pool`, the others of any value.
Bytes random_text(std::mt19937& rng, std::size_t n, const Bytes& pool);

// `lines` lines ending with LF, each of up to 39 of `words` with a blank after
// each, and now and then trailing blanks.
Bytes random_lines(std::mt19937& rng, std::size_t lines, const std::vector<Bytes>& words);

} // namespace zebulo::test
