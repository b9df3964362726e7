/*
 * Renders byte strings and compares them for test failure messages. Both assertion functions take
 * an empty result from difference() as equality, and difference() shows a short window of each
 * side through quote().
 */
#include "bytes.hpp"

#include <algorithm>
#include <cstdio>

namespace zebulo::test {

std::string quote(const Bytes& b) {
    std::string q = "\"";
    // The unsigned type keeps byte B1 as 177; a negative char would reach %02X as FFFFFFB1.
    for (unsigned char c : b) {
        if (c == '\\' || c == '"') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            q += buf;
        }
    }
    return q + "\"";
}

std::string difference(const Bytes& got, const Bytes& want) {
    if (got == want) return {};
    // The search stops at the shorter length, so when one side is a prefix of the other, the
    // offset is the shorter size.
    auto at = static_cast<std::size_t>(
        std::mismatch(got.begin(),
                      got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                      want.begin())
            .first -
        got.begin());
    const std::size_t before = 8, window = 16;
    // Offset 20 gives a window of bytes 12 to 27; offset 5 gives 0 to 15.
    std::size_t from = at > before ? at - before : 0;
    auto around = [&](const Bytes& b) {
        // The start lies inside any side that has bytes, so "(ended)" stands for an empty one.
        return from < b.size() ? quote(b.substr(from, window)) : std::string("(ended)");
    };
    std::string d = "sizes: got " + std::to_string(got.size()) + ", want " +
                    std::to_string(want.size()) + "; first difference at offset " +
                    std::to_string(at) + "\n  got  from offset " + std::to_string(from) + ": " +
                    around(got) + "\n  want from offset " + std::to_string(from) + ": " +
                    around(want);
    return d;
}

::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
    std::string d = difference(got, want);
    if (d.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << d;
}

::testing::AssertionResult same_bytes_format(const char* got_expr, const char* want_expr,
                                             const Bytes& got, const Bytes& want) {
    std::string d = difference(got, want);
    if (d.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got_expr << " differs from " << want_expr << ": " << d;
}

} // namespace zebulo::test
