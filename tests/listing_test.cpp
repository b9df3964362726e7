#include "listing.hpp"

#include <gtest/gtest.h>

namespace zebulo {
namespace {

TEST(Listing, NamesEscapedAsOneField) {
    struct Case {
        std::string name, field;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"a\tb\nc\\d", "a\\tb\\nc\\\\d"},
        {"\xc5\xbc\xc3\xb3\xc5\x82w.txt", "\xc5\xbc\xc3\xb3\xc5\x82w.txt"}, // UTF-8 kept
        {"\xb1\xe6.txt", "\\xb1\\xe6.txt"},                                 // ISO 8859-2 bytes
        {"\xc5", "\\xc5"},                                                  // cut at the end
        {"\xc0\xaf", "\\xc0\\xaf"},                                         // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                       // past U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                           // an emoji
        {"\\x41", "\\\\x41"}, // a name that looks escaped stays apart from one that is
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped_name(c.name), c.field) << c.field;
}

} // namespace
} // namespace zebulo
