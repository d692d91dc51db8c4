/*
 * Runs a TQM sensor's turn on its line, on the real wire or in demo mode. In demo mode the
 * driver's usual transaction runs against the member codec, whose Write prepares the answer that
 * the following Read hands out.
 */
#include "devices/adapters/DeviceTQM.h"

#include "core/base/KxLogger.h"
#include "devices/Socket.h"

#include <cstring>

KX_BUILD_STAMP();

int CDemoTQMCodec::Write(const BYTE* payload, int length, int, int)
{
    if (!payload || length < 2)
        return 0;
    // Address and reply code as the request had them; the data stays zero.
    std::memset(m_answer, 0, sizeof m_answer);
    m_answer[0] = payload[0];
    m_answer[1] = payload[1];
    return 1;
}

// Hands out the member buffer itself, at full length, so the next Write overwrites an answer still
// in use.
int CDemoTQMCodec::Read(BYTE** payload, int* length, int, int)
{
    if (!payload || !length)
        return 0;
    *payload = m_answer;
    *length = static_cast<int>(sizeof m_answer);
    return 1;
}

CDeviceTQM::CDeviceTQM() : CDeviceMD(DEVICE_KIND_TQM)
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceTQM::CDeviceTQM", "%s", "");
}

CDeviceTQM::~CDeviceTQM()
{
    UnlinkSocket();
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceTQM::~CDeviceTQM", "%s", "");
}

int CDeviceTQM::IsDemo() const
{
    CSocket* line = CDevice::GetSocket();
    ISocketOwner* site = line ? line->GetOwner() : nullptr;
    // Without a line or an owner the device counts as real.
    return site && site->IsDemo() ? 1 : 0;
}

int CDeviceTQM::DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol)
{
    if (!IsDemo())
        return CKxNetDeviceTQM::DeviceProc(socket, protocol);
    const int result = CKxNetDeviceTQM::DeviceProc(nullptr, &m_demoCodec);
    // The codec answers at once, so this pause on the real socket keeps demo turns from spinning.
    if (socket)
        socket->SleepOrStop(kDemoPaceMs);
    return result;
}
