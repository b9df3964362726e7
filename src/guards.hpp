// What keeps a run from losing data to its surroundings: the signals, and
// where its message may go. (The descriptors it was given are descriptors.*'s,
// the files it will not rewrite in place and the space a rewrite needs
// in_place.*'s.)
#pragma once

#include <span>
#include <sys/stat.h>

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
// At the end of the run: the signals caught take their default action again,
// so that one that comes after the last act() still ends the program by it.
void stop_catching();

// The work file that act() removes (at most 15 characters); none after
// keep_work_file().
void work_file(const char* name);
void keep_work_file();
// Removes a named work file now (a run given up on): whether there was one.
bool drop_work_file();

// A run over many files: while on, act() does nothing (the run stops its files itself,
// and ends by the signal once their lines are out), and a record is kept for
// every file in flight: its work file, by folder and name, while it may be
// removed.
void for_many_files(bool on = true);
bool many_files();
// The record of a work file just made in the folder open as `dir_fd`: a slot
// to let go of with work_file_done(). Each slot is one file's.
int work_file_made(int dir_fd, const char* name);
// Kept (the copy-back has begun) or removed: the record goes.
void work_file_done(int slot);
// Removes every work file still recorded: the last guard of a run over many
// files. How many there were.
int drop_work_files();

// --- Messages ----------------------------------------------------------------

// The run's source, once it is known: no message may go into it.
void note_source(const struct stat& st);
// Where the message goes: `out_fd`, or standard error where `out_fd` is the
// source; -1 where both are (nothing is printed then). `named` are the
// arguments of a command line that did not parse, where no source is known:
// every one of them that does not begin with "-" names a file that may be the
// one meant, and counts as the source.
int message_fd(int out_fd, std::span<const char* const> named = {});

} // namespace zebulo::guards
