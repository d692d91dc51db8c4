// The process's budget of open files: the soft limit raised at start, and a count of
// descriptors the platform could not make because the process or the system had none
// left, so that a build can tell it ran short.
#pragma once

#include <cstdint>

namespace plat {

// Raises the soft limit on open files to the hard limit; the soft limit now in force,
// or -1 (errno set) when it cannot be read. RLIM_INFINITY reads as INT64_MAX.
int64_t RaiseOpenFileLimit();
// The soft limit on open files, -1 when it cannot be read.
int64_t OpenFileLimit();

// Counted by the platform whenever making a descriptor fails with EMFILE or ENFILE.
void NoteDescriptorShortage();
uint64_t DescriptorShortages();

} // namespace plat
