// The Pelco camera on the device-object tree and on its line.
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/pelco/KxDevicePTZPelco.h"
#include "drivers/ptz/pelco/KxProtocolPelco.h"

class CKxNetDevicePTZPelco : public CKxNetDevicePTZT<CKxDevicePTZPelco>
{
public:
    explicit CKxNetDevicePTZPelco(const std::string& iniPath = kPelcoIniName)
        : CKxNetDevicePTZT("CKxNetDevicePTZPelco", 1, iniPath)
    {
    }
    // Off the line before any part of the device is torn down (a class derived from
    // this one does the same in its own destructor).
    ~CKxNetDevicePTZPelco() override { UnlinkSocket(); }

    // Construction starts the sequence, so its end is no answer to anyone's request.
    void OnEvtInitDone() override
    {
        m_msgEvent.BuildEvt143();
        SendUnsolicited("OnEvtInitDone", "%s", "");
    }
};

// 2400 baud, 8N1, queues of 1024 bytes.
inline constexpr KxPtzLineParams KX_PTZ_LINE_PELCO{2400, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketPTZPelco : public CKxNetSocketPTZT<CKxProtocolPelco>
{
public:
    CKxNetSocketPTZPelco() : CKxNetSocketPTZT(KX_PTZ_LINE_PELCO) {}
};
