// A TQM sensor on a multi-drop line: the device base joined with the TQM net device.
// The sensor object is the node's parent and talks to it only through messages.
#pragma once

#include "devices/Device.h"
#include "drivers/base/KxProtocol.h"
#include "drivers/tqm/KxNetDeviceTQM.h"
#include "drivers/tqm/KxTQMWire.h"

// In demo mode the line has no port. This codec stands in for the wire: every request
// written gets the answer of a quiet sensor (its own reply code, data all zero), so
// the net device runs its real transaction and no demo request times out.
class CDemoTQMCodec : public CKxProtocol
{
public:
    int Write(const BYTE* payload, int length, int timeoutMs, int flag) override;
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    BYTE m_answer[tqmwire::kMaxPayload] = {};
};

class CDeviceTQM : public CDeviceMD, public CKxNetDeviceTQM
{
public:
    static constexpr int kDemoPaceMs = 10; // a demo turn lasts this long, as a KXS one does

    CDeviceTQM();
    // Waits for the line's transaction in progress, then leaves the line, before any
    // part of the device goes: the line never calls a half-destroyed device.
    ~CDeviceTQM() override;

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol) override;

private:
    int IsDemo() const;

    CDemoTQMCodec m_demoCodec; // used on the line thread only
};
