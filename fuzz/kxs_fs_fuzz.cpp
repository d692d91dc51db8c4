// The remote file system: transport records, the reply dispatch of the client, and a
// whole chunked exchange of the driver.
#include "fuzz/kxs_fuzz_common.h"

#include "core/base/KxLogCapture.h"
#include "drivers/kxs/KxFileSystemClient.h"
#include "drivers/kxs/KxKxsWire.h"

#include <cstring>

namespace {

// Touches what each callback is given, as a real client would.
class Client : public CKxFileSystemClient
{
public:
    int CmdFSCommand(const BYTE*, int) override { return 1; }
    void OnEvtFSCreateFile(BYTE s, int h) override { sum += s + static_cast<unsigned>(h); }
    // Reads all count bytes, so a count greater than the data behind d would run past the reply
    // buffer.
    void OnEvtFSReadFile(BYTE s, BYTE count, const BYTE* d) override
    {
        for (int i = 0; i < count; ++i)
            sum += d[i];
        sum += s;
    }
    void OnEvtFSWriteFile(BYTE s, BYTE c) override { sum += s + c; }
    void OnEvtFSCloseFile(BYTE s) override { sum += s; }
    void OnEvtFSFindFirst(BYTE s, int h, const BYTE* e) override { sum += s + static_cast<unsigned>(h) + Entry(e); }
    void OnEvtFSFindNext(BYTE s, const BYTE* e) override { sum += s + Entry(e); }
    void OnEvtFSFindClose(BYTE s) override { sum += s; }
    void OnEvtFS14(BYTE s) override { sum += s; }
    void OnEvtFS15(BYTE s) override { sum += s; }
    void OnEvtFS9(BYTE s) override { sum += s; }
    void OnEvtFS10(BYTE s, const BYTE* d) override { sum += s + d[0]; }
    void OnEvtFS11(BYTE s) override { sum += s; }
    void OnEvtFS12(BYTE s) override { sum += s; }
    void OnEvtFS13(BYTE s) override { sum += s; }
    void OnEvtFSOther(const BYTE* r) override { sum += r[0]; }
    // Copies the integer with memcpy because its offset in the record need not be aligned; strlen
    // relies on a zero byte ending the name.
    static unsigned Entry(const BYTE* e)
    {
        unsigned v = 0;
        std::memcpy(&v, e + KX_FS_ENTRY_INT16, 4);
        return v + static_cast<unsigned>(std::strlen(reinterpret_cast<const char*>(e + KX_FS_ENTRY_NAME)));
    }
    unsigned long sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KxsFsRecord rec;
    KxsReadFsRecord(data, static_cast<int>(size), rec);
    // The upper limit keeps the memcpy below inside the 551-byte buffer.
    if (size >= 1 && size <= 551) {
        // A reply record as the driver holds it: its buffer, zero behind the bytes.
        std::vector<BYTE> buffer(551, 0);
        std::memcpy(buffer.data(), data, size);
        Client c;
        c.OnFSReply(buffer.data(), static_cast<int>(size));
        // The same record again at full buffer length, so the zero tail now counts as received
        // data.
        c.OnFSReply(buffer.data(), 551);
    }
    if (size < 2)
        return 0;
    CKxNetDeviceKXS dev;
    kxsfuzz::FrameCodec codec;
    // Takes the device through its first mode exchange before a command is queued.
    kxsfuzz::Confirm(dev, codec);
    // Between 3 and 102 bytes, so the length fits the byte at index 1: a first input byte of 250
    // gives 3 + 50 = 53. The codec refuses writes above 60 bytes, so a longer request can only go
    // out in pieces.
    std::vector<BYTE> request(3 + data[0] % 100, 0x20);
    request[0] = 6;
    request[1] = static_cast<BYTE>(request.size());
    request[2] = 0;
    dev.CmdFSCommand(request.data(), static_cast<int>(request.size()));
    // The first byte was spent on the request length; the frames start after it.
    kxsfuzz::RunFrames(dev, codec, data + 1, size - 1);
    return 0;
}
