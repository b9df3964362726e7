// The in-place route: the converted text goes into a work file first and is
// copied back over the source once it is whole and on the disk.
#pragma once

#include <cstddef>

#include "descriptors.hpp"
#include "settings.hpp"

namespace zebulo {

// Converts the source, opened as `src`, into itself. `block` is the stream
// block size. Where the converted text is the source's own, byte for byte,
// the source is left untouched (never opened for writing) and the work file
// removed unflushed; `untouched`, where given, tells whether that was so.
Message run_in_place(const Request& r, Source& src, std::size_t block, bool* untouched = nullptr);

// A signal that came while the source was being rewritten waits until the
// program calls this, once its message is out; then it ends the program. Does
// nothing where no signal came.
void let_signals_through();

// Whether another process changed the source since `before`: its size, or
// its modification or change time.
bool changed(const struct stat& before, const struct stat& now);

// Whether the file (block device, or a file of the kernel's own file systems:
// proc, sysfs, debugfs, tracefs, securityfs, configfs, cgroup, efivarfs, bpf)
// may not be rewritten through a work file.
bool not_rewritable(const char* path, const struct stat& st);
bool not_rewritable(int fd);

// Whether the file open on `fd` (as `st` describes it, its present size and
// blocks) can be rewritten to `new_size` bytes once it is emptied: the free
// space is checked (statvfs), nothing is reserved and nothing of the file
// changes. False only where it is known not to fit.
bool room_for(int fd, const struct stat& st, off_t new_size);
// Right after the file was emptied: reserves the blocks of its new length
// (fallocate, keeping its size 0), so that writing it again cannot run out of
// space. False where the file system cannot reserve (ext2, for one: the space
// was only checked) or has not the room after all.
bool reserve(int fd, off_t size);

} // namespace zebulo
