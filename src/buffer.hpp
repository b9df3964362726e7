// Page-aligned byte buffers, allocated once per run and reused block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zebulo {

// The size of the blocks that the text is read, converted and written in.
inline constexpr std::size_t default_block = 256 * 1024;

struct FreeAligned {
    void operator()(std::uint8_t* p) const;
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeAligned>;
Buffer allocate_buffer(std::size_t size);

} // namespace zebulo
