// Selvik bus codec: frames from the broadcast address, ours, or any while a unit is
// discovered; returns the frame with its n (not the frame length). Echoes of our own
// request are skipped.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolSelvik : public CKxProtocolPTZStream
{
public:
    CKxProtocolSelvik();

    void SetAddress(BYTE address) { m_address = address; }
    BYTE GetAddress() const { return m_address; }
    void SetAcceptAny(int any) { m_nAcceptAny = any; }
    int GetAcceptAny() const { return m_nAcceptAny; }

    // *length is the frame's n; the frame itself starts at *payload.
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    BYTE m_address = 0;
    int m_nAcceptAny = 0;
};
