// The bytes above 127 (count_high), four vectors at a time by their top bits.
// Needs V, POPCNT and count_high_portable.

inline std::uint64_t count_high_vectors(const std::uint8_t* p, std::size_t n) {
    constexpr std::size_t step = 4 * V::width;
    std::uint64_t total = 0;
    std::size_t i = 0;
    for (; n - i >= step; i += step) {
        const std::uint64_t a = V::bits(V::load(p + i)) | V::bits(V::load(p + i + V::width))
                                                              << V::width;
        const std::uint64_t b = V::bits(V::load(p + i + 2 * V::width)) |
                                V::bits(V::load(p + i + 3 * V::width)) << V::width;
        total += static_cast<std::uint64_t>(__builtin_popcountll(a) + __builtin_popcountll(b));
    }
    return total + count_high_portable(p + i, n - i);
}
