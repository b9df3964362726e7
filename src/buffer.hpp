// Page-aligned byte buffers, allocated once per run and reused block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zebulo {

// The size of the blocks that the text is read, converted and written in.
inline constexpr std::size_t default_block = 256 * 1024;
// A buffer that a step converts into keeps this many free bytes in front of
// what it gives to be written: there an output stream puts the part of a page
// that it held back from the last write, so that both go out in one.
inline constexpr std::size_t write_room = 4096;

struct FreeAligned {
    void operator()(std::uint8_t* p) const;
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeAligned>;
// An empty Buffer where the memory cannot be had: nothing throws. Whatever
// holds buffers tells by ready() whether it got them all.
Buffer allocate_buffer(std::size_t size) noexcept;

} // namespace zebulo
