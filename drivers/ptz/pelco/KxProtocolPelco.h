// Pelco-D frame codec: writes 7-byte frames and collects a reply of the length the
// driver expects. A reply must carry the sync, the camera's address and its sum; the
// echo of our own request (two-wire converters) and stray bytes are skipped.
#pragma once

#include "drivers/base/KxProtocol.h"
#include "drivers/ptz/pelco/PelcoD.h"

class CKxProtocolPelco : public CKxProtocol
{
public:
    static constexpr int kBufferSize = 128;

    // 0 when length > 128; otherwise input still queued is dropped and the frame
    // written: 1 when every byte went out within the timeout.
    int Write(const BYTE* frame, int length, int timeoutMs, int flag) override;
    // Collects bytes until a checked reply of the expected length is held, waiting at
    // most timeoutMs in all: 1 with the reply (valid until the next call), 0 otherwise.
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

    void SetAddress(BYTE address) { m_address = address; }
    BYTE GetAddress() const { return m_address; }
    void SetExpectedLength(int length) { m_nExpected = length < 1 ? 1 : (length > kBufferSize ? kBufferSize : length); }
    int GetExpectedLength() const { return m_nExpected; }
    // Bytes dropped since construction (noise, bad frames, echoes) for the statistics.
    long long GetDroppedBytes() const { return m_nDropped; }

protected:
    void ResetBuffer() override { m_nPos = 0; m_nCount = 0; }

private:
    void Drop(int n);
    void Compact();

    BYTE m_buffer[kBufferSize] = {};
    int m_nPos = 0;
    int m_nCount = 0;
    BYTE m_address = 1;
    int m_nExpected = pelco::kAckLength;
    BYTE m_last[pelco::kFrameLength] = {};
    int m_nLastLength = 0;
    long long m_nDropped = 0;
};
