// Philips G3 AutoDome codec: frames of 0x80 plus the count that follows, from our
// address (byte 1 the low part, byte 2 the high), with a 7-bit sum.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolPG3AD : public CKxProtocolPTZStream
{
public:
    CKxProtocolPG3AD();

    void SetAddress(int address) { m_nAddress = address & 0x3FFF; }
    int GetAddress() const { return m_nAddress; }
    void SetAcceptAny(int any) { m_nAcceptAny = any; }

    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    int m_nAddress = 0;
    int m_nAcceptAny = 0;
};
