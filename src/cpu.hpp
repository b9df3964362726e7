// The code paths of the block loops. Every loop has a portable one in plain
// C++; on x86-64 there are vector ones too, chosen once by what the processor
// has. All paths give the same bytes.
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

inline Path& path_setting() {
    static Path p = best_path();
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

// Which loop each path runs, for each transformation: a loop is named by the
// path whose instructions it is written in. A path may run the loop of a
// plainer one where it has no better: SSSE3 adds nothing to the line-end
// loops, and the AVX-512 line-end loop does the LF and CR forms only.
//
// A new transformation adds a Step (before `count`) and its column, a value
// in every row; its dispatch switches over loop_for(its step), naming every
// path.
enum class Step {
    letters,        // the letter map
    quoted,         // "=XX" decoding
    line_ends,      // line ends in the LF and CR forms
    line_ends_crlf, // line ends in the CR LF form
    to_utf8,        // letters into UTF-8
    from_utf8,      // letters out of UTF-8
    tally,          // counting the bytes above 127 for -auto
    count
};

inline constexpr std::size_t step_count = static_cast<std::size_t>(Step::count);

struct LoopRow {
    Path path;
    Path loop[step_count];
};

// A row with exactly one loop for every step.
template <std::size_t N> consteval LoopRow loop_row(Path path, const Path (&loop)[N]) {
    static_assert(N == step_count, "one loop for every step");
    LoopRow row{path, {}};
    for (std::size_t i = 0; i < N; ++i) row.loop[i] = loop[i];
    return row;
}

// clang-format off
inline constexpr LoopRow loop_table[] = {
    //                       letters         quoted          line ends       line ends CR LF to UTF-8         from UTF-8      tally
    loop_row(Path::portable, {Path::portable, Path::portable, Path::portable, Path::portable, Path::portable, Path::portable, Path::portable}),
    loop_row(Path::sse2,     {Path::portable, Path::sse2,     Path::sse2,     Path::sse2,     Path::portable, Path::portable, Path::sse2}),
    loop_row(Path::ssse3,    {Path::ssse3,    Path::ssse3,    Path::sse2,     Path::sse2,     Path::ssse3,    Path::ssse3,    Path::ssse3}),
    loop_row(Path::avx2,     {Path::avx2,     Path::avx2,     Path::avx2,     Path::avx2,     Path::avx2,     Path::avx2,     Path::avx2}),
    loop_row(Path::avx512,   {Path::avx512,   Path::avx512,   Path::avx512,   Path::avx2,     Path::avx512,   Path::avx512,   Path::avx512}),
};
// clang-format on

// The loop that path p runs for step s.
constexpr Path loop_for(Path p, Step s) {
    return loop_table[static_cast<std::size_t>(p)].loop[static_cast<std::size_t>(s)];
}

// The loop that the active path runs for step s.
inline Path loop_for(Step s) {
    return loop_for(active_path(), s);
}

// Whether some path runs loop l for step s; a transformation checks with it
// that a case it has no loop of its own for never comes.
constexpr bool runs(Step s, Path l) {
    for (Path p : all_paths)
        if (loop_for(p, s) == l) return true;
    return false;
}

namespace table_checks {
// One row per path, in the order of Path; no path runs a loop above itself
// (each path's processors run every plainer path).
constexpr bool rows_well_formed() {
    if (std::size(loop_table) != std::size(all_paths)) return false;
    for (std::size_t i = 0; i < std::size(loop_table); ++i) {
        if (loop_table[i].path != all_paths[i] || static_cast<std::size_t>(all_paths[i]) != i)
            return false;
        for (Path l : loop_table[i].loop)
            if (l > loop_table[i].path) return false;
    }
    return true;
}
static_assert(rows_well_formed());
} // namespace table_checks

} // namespace zebulo
