// The folder of a target that writes each input to disk, in memory where it can be:
// every input is written (and often synced), so a real disk would set the pace.
#pragma once

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <cstdlib>

namespace fuzzdir {

// Call from LLVMFuzzerInitialize, before any other folder is made: the folder lasts the
// run, and the log is silenced (a damaged input logs on every run).
inline const plat::TempDir& MemoryTempDir()
{
    if (plat::IsDirWritable("/dev/shm"))
        ::setenv("TMPDIR", "/dev/shm", 1);
    static plat::TempDir dir;
    CKxLogCapture::Silence();
    return dir;
}

} // namespace fuzzdir
