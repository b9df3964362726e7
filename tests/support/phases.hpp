// Catching an in-place run of the program in one of its phases, stopped, so
// that a test can act on it (signal it, swap or change its file) and let it go
// on.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

#include "files.hpp"

namespace zebulo::test {

// Converting into the work file (the source not yet read to its end); the
// read ended and the work file being put on the disk (in its fsync), the
// source untouched; or copying the result back over the source.
enum class Phase { conversion, syncing, copy_back };

// Waits until `pid` is in `phase` (the work file exists in `cwd`, `source` is
// as it was and the program's read of it has not ended; the program in the
// fsync of its work file; or the source has been changed), lets `delay` pass
// (in the conversion and the copy-back), and stops it with SIGSTOP. Returns
// whether it was stopped in that phase; if not, it was let go on.
bool stop_in(pid_t pid, Phase phase, const std::string& cwd, const std::string& source,
             std::chrono::microseconds delay);

// What the manual says of what a run that was killed left, as `cmp SOURCE
// convXXXXXX` tells it: where the source is a beginning of the work file (or
// equal to it), the work file holds the whole converted text; anything else
// means the work file is partial and the source untouched; with no work file
// the source is whole, old or new. Empty where that holds of `source` and
// `work` (the work files found), else what does not.
std::string against_the_rule(const Bytes& source, const std::vector<Bytes>& work,
                             const Bytes& old_text, const Bytes& new_text);

} // namespace zebulo::test
