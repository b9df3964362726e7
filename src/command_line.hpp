// The command line: its reading, the messages the program prints and the
// exit status that goes with each.
#pragma once

#include <string_view>

#include "settings.hpp"

namespace zebulo {

// The exact text of a message (empty for none); the help is all 22 texts.
std::string_view message_text(Message m);
// 0 for none, the usage line and the help; 2 for the command-line errors; 1 for file errors;
// 3 where the report of -auto found no Polish letter.
int exit_status(Message m);

// Checks the arguments in the documented order; argv[0] is the program name.
Parsed parse_arguments(int argc, const char* const* argv);

// Whether the two names should be taken for one name, by the rule of this build
// (exact, or ignoring ASCII letter case where file names ignore case).
bool same_name(std::string_view a, std::string_view b);

} // namespace zebulo
