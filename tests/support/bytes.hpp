// Byte strings in tests, and their comparison: a difference is reported by
// the sizes and the first differing offset with a few bytes around it, never
// as a diff, so that comparing large texts stays cheap when it fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zebulo::test {

// Bytes as a string; "\xB1" and friends are written with this.
using Bytes = std::string;

// printf-%q-like rendering of bytes for failure messages.
std::string quote(const Bytes& b);

// Empty when the two are equal; else both sizes, the first differing offset
// and up to 16 bytes of each side around it.
std::string difference(const Bytes& got, const Bytes& want);

::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want);

// For EXPECT_PRED_FORMAT2: the same, naming the two expressions.
::testing::AssertionResult same_bytes_format(const char* got_expr, const char* want_expr,
                                             const Bytes& got, const Bytes& want);

} // namespace zebulo::test

#define EXPECT_SAME_BYTES(got, want)                                                               \
    EXPECT_PRED_FORMAT2(::zebulo::test::same_bytes_format, got, want)
#define ASSERT_SAME_BYTES(got, want)                                                               \
    ASSERT_PRED_FORMAT2(::zebulo::test::same_bytes_format, got, want)
