// What can stand where a reader expects a file, for the tests of every reader: a FIFO
// with no writer, a folder, a character device, a missing name and a regular file.
#pragma once

#include "platform/Files.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kit {

struct FileKind
{
    const char* kind;   // "fifo", "folder", "device", "missing", "regular"
    std::string path;
    bool regular;       // only the regular file may be read
};

// The five kinds under dir, each named name plus a suffix; the regular one holds bytes.
inline std::vector<FileKind> MakeFileKinds(const std::string& dir, const std::string& name,
                                           const std::vector<uint8_t>& bytes)
{
    std::vector<FileKind> kinds;
    const std::string fifo = plat::JoinPath(dir, name + ".fifo");
    if (::mkfifo(fifo.c_str(), 0600) == 0)
        kinds.push_back({"fifo", fifo, false});
    const std::string folder = plat::JoinPath(dir, name + ".dir");
    if (plat::MakeDirs(folder))
        kinds.push_back({"folder", folder, false});
    kinds.push_back({"device", "/dev/null", false});
    kinds.push_back({"missing", plat::JoinPath(dir, name + ".missing"), false});
    const std::string file = plat::JoinPath(dir, name);
    if (plat::WriteFileAtomic(file, bytes))
        kinds.push_back({"regular", file, true});
    return kinds;
}

// Runs call and tells whether it came back without waiting on a FIFO. A call stuck on one
// is freed after a generous bound, so a fault shows as a failed check instead of a test
// that never ends.
template <class Call>
bool ReturnsWithoutWaiting(const FileKind& kind, Call&& call)
{
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        done.get();
        return true;
    }
    // A reader held open frees a writer stuck in open() (and takes what it writes); a
    // writer that opens and hangs up frees a reader with an end of file.
    int reader = -1;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (reader < 0)
            reader = ::open(kind.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = ::open(kind.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    done.get();
    if (reader >= 0)
        ::close(reader);
    return false;
}

} // namespace kit
