// Bit-packed reading of arbitrary stored bytes: first byte picks N, the second the read size.
#include "core/base/KxLogCapture.h"
#include "core/files/KxBitCode.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int bits = data[0] % 26; // 0 and 25 are refused
    const UINT chunk = data[1] ? data[1] : 1;
    data += 2;
    size -= 2;

    // The coder straight on the bytes, with field widths taken from them.
    std::vector<BYTE> copy(data, data + size);
    CKxBitCode coder(copy.data(), copy.size());
    DWORD v = 0;
    for (size_t i = 0; i < size && i < 64; ++i)
        coder.Decode24(v, copy[i] % 26);

    int fd = ::memfd_create("bitcode", 0);
    if (fd < 0)
        return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size))
    {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    CKxBitCodeFile file(bits);
    file.Attach(fd, "fuzz");
    file.SetBits(bits);
    std::vector<BYTE> out(chunk);
    size_t total = 0;
    UINT got;
    while ((got = file.Read(out.data(), chunk)) > 0)
        total += got;
    const int n = file.GetBits();
    // Never more fields than the stored bits hold.
    if (total > size * 8 / static_cast<size_t>(n))
        __builtin_trap();
    file.Close();
    return 0;
}
