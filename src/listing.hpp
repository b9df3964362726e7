// The lines that many-file runs print, one per file: names as fields that a
// script can split safely.
#pragma once

#include <string>
#include <string_view>

namespace zebulo {

// A file's name as one tab-separated field: TAB, LF and the backslash become
// "\t", "\n" and "\\", and every byte that stands in no well-formed UTF-8
// character becomes "\xHH" (two lowercase hex digits); the rest is kept.
std::string escaped_name(std::string_view name);

} // namespace zebulo
