// Vector code for one instruction set at a time.
//
// Each block loop with vector paths is written once per shape, over a width
// layer, in the .inl headers here, and compiled once per instruction set: the
// path's unit in src/kernels opens that set's target region, and inside it an
// unnamed namespace, then includes the width layers it needs, names the
// loops' width V, and includes the shapes and the loops it runs:
//
//     ZEBULO_TARGET_AVX2
//     namespace {
//     #include "simd/v16.inl"       // struct V16: 16-byte vectors
//     #include "simd/v32.inl"       // struct V32: 32-byte vectors
//     using V = V32;
//     #include "simd/runs.inl"      // a shape: copy_runs()
//
//     #include "simd/line_ends.inl" // a loop, in that shape
//     ...
//     } // namespace
//     namespace avx2 { ...the path's entries, calling convert() and the like }
//     ZEBULO_TARGET_END
//
// and puts its entries into its table (src/kernels.hpp). Every function of
// the region, the width layer's included, so carries the set's target and
// inlines into the others. (The blank line keeps clang-format from sorting
// the includes: a loop comes after the shapes it uses.) The .inl headers have
// no include guard, since each region takes its own copy, and include nothing
// themselves; each says at its top what it needs from the including code
// (src/kernels/parts.hpp has the byte rules and tables they share).
//
// The headers:
//   v16.inl, v32.inl   the width layers: struct V16 (SSE2; shuffle SSSE3) and
//                      struct V32 (AVX2), the same names for the same work
//   runs.inl           shape: plain runs copied whole while the output lags,
//                      the bytes a rule reacts to handled one by one
//   pack.inl           shape: the kept bytes of 16 packed together (SSSE3)
//   line_ends.inl      the line-end loop (runs)
//   hex.inl            the "=XX" chunk loop (pack)
//   rows.inl           the letter-map row loop (shuffle)
//   utf8_page.inl      the loop into UTF-8 over the bytes of a page
//   utf8.inl           the loops into and out of UTF-8 (pack)
//   tally.inl          the count of the bytes above 127 for -auto (shuffle
//                      where the set has it)
//   utf8_check.inl     the UTF-8 structure for -auto, by table look-ups (over
//                      a width of its own, LookupWidth, given by the unit)
//   high_count.inl     the bytes above 127 of text -auto does not tally
//
// To add a loop: write it in a new .inl over V (and V16 where it packs or
// shuffles 16 bytes at a time), using only the width layer's operations
// (add one to v16.inl and v32.inl when it needs another); include it in the
// region of each path that runs it; give its step a field in the table
// (src/kernels.hpp) and an entry in every path's table, the loop of a plainer
// path where one has none of its own. Test it in tests/fastpath_test.cpp
// against the portable code and time it in bench/kernels.cpp.
//
// Width layer functions carry no target attribute of their own: a function
// marked for another target than its caller does not inline into it.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

// clang-format off
#if defined(__clang__)
#define ZEBULO_TARGET_SSE2 \
    _Pragma("clang attribute push(__attribute__((target(\"sse2\"))), apply_to = function)")
#define ZEBULO_TARGET_SSSE3 \
    _Pragma("clang attribute push(__attribute__((target(\"ssse3,popcnt\"))), apply_to = function)")
#define ZEBULO_TARGET_AVX2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,popcnt\"))), apply_to = function)")
#define ZEBULO_TARGET_AVX512 \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt\"))), apply_to = function)")
#define ZEBULO_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define ZEBULO_TARGET_SSE2 _Pragma("GCC push_options") _Pragma("GCC target(\"sse2\")")
#define ZEBULO_TARGET_SSSE3 _Pragma("GCC push_options") _Pragma("GCC target(\"ssse3,popcnt\")")
#define ZEBULO_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt\")")
#define ZEBULO_TARGET_AVX512 \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt\")")
#define ZEBULO_TARGET_END _Pragma("GCC pop_options")
#endif
// clang-format on

#endif
