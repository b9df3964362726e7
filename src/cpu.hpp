// The code paths of the block loops. Every loop has a portable one in plain
// C++; on x86-64 there are vector ones too, chosen once by what the processor
// has. All paths give the same bytes. Which loop each path runs for each step
// is its table in src/kernels.hpp.
#pragma once

#include <cstddef>
#include <iterator>

namespace zebulo {

// avx512: AVX-512 with byte permutations and packing (F, BW, VBMI, VBMI2).
enum class Path { portable, sse2, ssse3, avx2, avx512 };

// Every path, from the plainest up, and the name each goes by in tests and
// benchmarks.
inline constexpr Path all_paths[] = {Path::portable, Path::sse2, Path::ssse3, Path::avx2,
                                     Path::avx512};

constexpr const char* path_name(Path p) {
    switch (p) {
    case Path::portable:
        return "portable";
    case Path::sse2:
        return "sse2";
    case Path::ssse3:
        return "ssse3";
    case Path::avx2:
        return "avx2";
    case Path::avx512:
        return "avx512";
    }
    return "?";
}

inline bool supported(Path p) {
#if defined(__x86_64__)
    switch (p) {
    case Path::portable:
    case Path::sse2:
        return true; // part of x86-64
    case Path::ssse3:
        // The decoding loops count bytes with POPCNT, which not every SSSE3
        // processor has (the Core 2 has not).
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case Path::avx2:
        // Its decoding loop packs bytes with SSSE3 shuffles and counts them
        // with POPCNT.
        __builtin_cpu_init();
        return supported(Path::ssse3) && __builtin_cpu_supports("avx2");
    case Path::avx512:
        // The line-end loop finishes with the AVX2 one.
        __builtin_cpu_init();
        return supported(Path::avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2");
    }
    return false;
#else
    return p == Path::portable;
#endif
}

inline Path best_path() {
    if (supported(Path::avx512)) return Path::avx512;
    if (supported(Path::avx2)) return Path::avx2;
    if (supported(Path::ssse3)) return Path::ssse3;
    if (supported(Path::sse2)) return Path::sse2;
    return Path::portable;
}

// The path taken until use_path() says otherwise: the best one, or in a test
// build the one it names (ZEBULO_PATH), where the processor has it.
inline Path& path_setting() {
#ifdef ZEBULO_PATH
    static Path p = supported(Path::ZEBULO_PATH) ? Path::ZEBULO_PATH : best_path();
#else
    static Path p = best_path();
#endif
    return p;
}

// The path the block loops take.
inline Path active_path() {
    return path_setting();
}

// Makes the loops take `p` instead (tests run every path this way), if the
// processor has it; returns the path taken before.
inline Path use_path(Path p) {
    Path old = path_setting();
    if (supported(p)) path_setting() = p;
    return old;
}

} // namespace zebulo
