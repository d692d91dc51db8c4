// Dunmere replies: the driver's reading of any payload the multi-drop codec could
// hand it, in every state, and the payload readers on their own.
#include "drivers/ptz/dunmere/DunmerePayload.h"
#include "drivers/ptz/dunmere/KxNetDevicePTZDunmere.h"

#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Sink : public CKxNetObject
{
};

// Hands out the fuzz input as successive replies, cut by the lengths its bytes name.
class ReplyCodec : public CKxProtocol
{
public:
    ReplyCodec(const uint8_t* d, size_t n) : m_data(d), m_size(n) {}
    int Write(const BYTE*, int, int, int) override { return 1; }
    int Read(BYTE** payload, int* length, int, int) override
    {
        if (m_pos >= m_size) return 0;
        const size_t n = m_data[m_pos++] % 12;
        const size_t take = n < m_size - m_pos ? n : m_size - m_pos;
        m_buf.assign(m_data + m_pos, m_data + m_pos + take);
        m_pos += take;
        if (!m_buf.empty()) m_buf[0] = (m_pos & 1) ? 5 : m_buf[0]; // mostly our address
        *payload = m_buf.data();
        *length = static_cast<int>(m_buf.size());
        return 1;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    std::vector<BYTE> m_buf;
};

} // namespace

// No log channel: the drivers log every reply they refuse.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Sink parent;
    CKxNetDevicePTZDunmere dev;
    dev.SetCameraAddress(5);
    parent.LinkChild(&dev);
    CKxNetMessageDopler m;
    switch (data[0] % 8) {
    case 0: m.BuildCmdGetPTZ(); break;
    case 1: m.BuildCmdSetPTZ(data[0], -data[0], data[0] * 3); break;
    case 2: m.BuildCmdSetDopler(1, data[0], 7); break;
    case 3: m.BuildCmdGetDopler(); break;
    case 4: {
        DOPLER_MASK mask;
        mask.count = data[0] % 9;
        mask.tag = data[0];
        m.BuildCmdSetDoplerMask(mask);
        break;
    }
    case 5: m.BuildCmdGetDoplerMask(); break;
    case 6: m.BuildCmdSetIris(data[0]); break;
    default: m.BuildCmdMoveTilt(1, data[0]); break;
    }
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    ReplyCodec codec(data + 1, size - 1);
    for (int i = 0; i < 40; ++i) dev.DeviceProc(nullptr, &codec);
    CKxNetMessageDopler out;
    while (parent.PopMessage(out)) {
    }

    dunmere::Position p{};
    dunmere::ReadPosition(data, static_cast<int>(size), p);
    dunmere::Doppler d{};
    dunmere::ReadDoppler(data, static_cast<int>(size), d);
    int v = 0, a = 0;
    dunmere::ReadAlarm(data, static_cast<int>(size), v, a);
    BYTE i = 0;
    int f = 0, s = 0;
    dunmere::ReadSector(data, static_cast<int>(size), i, f, s);
    return 0;
}
