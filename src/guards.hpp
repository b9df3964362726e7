// What keeps a run from losing data to its surroundings: signals, the
// descriptors it was given, the files it will not rewrite in place, the
// space a rewrite needs, and where its message may go.
#pragma once

#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace zebulo::guards {

// --- Signals -----------------------------------------------------------------

// SIGPIPE and SIGXFSZ are ignored for the whole run: a reader that went away
// and a write past the file-size limit are failed writes (EPIPE, EFBIG),
// answered like any other.
void ignore_for_run();

// For an in-place run: every signal whose default action ends the process
// (but the faults, SIGKILL and SIGSTOP) and that was not ignored at the start
// is caught. The handler only records it; act() ends the program by it.
void catch_ending_signals();
// While the signals are held (from the emptying of the source until it is
// whole and on the disk) a signal waits; let_through() lets it come, and the
// next act() ends the program by it.
void hold();
void let_through();
// Whether a signal came and waits for act().
bool came();
// Where no signal is held back and one came: removes the work file (where one
// is named) and ends the program by that signal. Called between blocks.
void act();

// The work file that act() removes (at most 15 characters); none after
// keep_work_file().
void work_file(const char* name);
void keep_work_file();
// Removes a named work file now (a run given up on): whether there was one.
bool drop_work_file();

// --- Descriptors -------------------------------------------------------------

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr and
// /dev/fd/N, /proc/self/fd/N; -1 for any other name.
int named_descriptor(std::string_view name);
// Notes which of the descriptors these names stand for are open. Called
// before the program opens anything.
void note_inherited(const char* source, const char* dest);
// Whether descriptor fd (3 or above) was named and open when the run began.
bool inherited(int fd);

// --- Messages ----------------------------------------------------------------

// The run's source, once it is known: no message may go into it.
void note_source(const struct stat& st);
// Where the message goes: `out_fd`, or standard error where `out_fd` is the
// source; -1 where both are (nothing is printed then). `named` are the
// arguments of a command line that did not parse, where no source is known:
// every one of them that does not begin with "-" names a file that may be the
// one meant, and counts as the source.
int message_fd(int out_fd, std::span<const char* const> named = {});

// --- In place ----------------------------------------------------------------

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

} // namespace zebulo::guards
