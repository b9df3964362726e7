// Real Polish text: the manual pages of the manpages-pl package.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zebulo::test {

using Bytes = std::string;

// The UTF-8 text of the section 1 page `name` ("ls" for ls.1.gz); empty where
// it is not installed.
Bytes polish_manual_page(const std::string& name);

// The page with its 18 letters in the codes of `option`, by the model; throws
// where it is not installed.
Bytes polish_manual_page_in(const std::string& name, std::string_view option);

// At least `size` bytes of real text with LF line ends: the bash page in
// Windows-1250, repeated.
Bytes large_text(std::size_t size);

// About 32 MiB of it, made once: the source of the long in-place runs.
const Bytes& huge_text();

} // namespace zebulo::test
