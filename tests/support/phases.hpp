// Catching an in-place run of the program in one of its phases, stopped, so
// that a test can act on it (signal it, swap its file) and let it go on.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace zebulo::test {

// Converting into the work file, or copying the result back over the source.
enum class Phase { conversion, copy_back };

// Waits until `pid` is in `phase` (the work file exists in `cwd` and `source`
// is as it was; or the source has been changed), lets `delay` pass, and stops
// it with SIGSTOP. Returns whether it was stopped in that phase; if not, it
// was let go on.
bool stop_in(pid_t pid, Phase phase, const std::string& cwd, const std::string& source,
             std::chrono::microseconds delay);

} // namespace zebulo::test
