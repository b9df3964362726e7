// Vector code for one instruction set at a time.
//
// Each block loop with vector paths is written once per shape, over a width
// layer, in the .inl headers here, and compiled once per instruction set: the
// transformation's .cpp opens that set's target region, and inside it a
// namespace named after the path, then includes the width layers it needs,
// names the loop's width V, and includes the loop:
//
//     ZEBULO_TARGET_AVX2
//     namespace avx2 {
//     #include "simd/v32.inl"       // struct V32: 32-byte vectors
//     using V = V32;
//     #include "simd/runs.inl"      // a shape: copy_runs()
//
//     #include "simd/line_ends.inl" // the loop, in that shape
//     } // namespace avx2
//     ZEBULO_TARGET_END
//
// and dispatches to avx2::convert() and the like. Every function of the
// region, the width layer's included, so carries the set's target and inlines
// into the others. (The blank line keeps clang-format from sorting the
// includes: a loop comes after the shapes it uses.) The .inl headers have no
// include guard, since each region takes its own copy, and include nothing
// themselves; each says at its top what it needs from the including code.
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
//   utf8.inl           the loops into and out of UTF-8 (pack)
//
// To add a loop: write it in a new .inl over V (and V16 where it packs or
// shuffles 16 bytes at a time), using only the width layer's operations
// (add one to v16.inl and v32.inl when it needs another); include it in each
// region as above; give its step a column in the table of cpu.hpp and make
// the transformation switch over that column, naming every path. Test it in
// tests/fastpath_test.cpp against the portable code and time it in
// bench/kernels.cpp.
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
#define ZEBULO_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define ZEBULO_TARGET_SSE2 _Pragma("GCC push_options") _Pragma("GCC target(\"sse2\")")
#define ZEBULO_TARGET_SSSE3 _Pragma("GCC push_options") _Pragma("GCC target(\"ssse3,popcnt\")")
#define ZEBULO_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt\")")
#define ZEBULO_TARGET_END _Pragma("GCC pop_options")
#endif
// clang-format on

#endif
