// Multi-drop bus frame: 0x55, length with the direction bit (bit 7 set in frames the
// master writes), up to 60 payload bytes, and the sum of all bytes before the check.
#pragma once

#include "drivers/base/KxProtocol.h"

inline constexpr BYTE KX_MD_SYNC = 0x55;
inline constexpr int KX_MD_MAX_PAYLOAD = 60;
inline constexpr int KX_MD_MAX_FRAME = KX_MD_MAX_PAYLOAD + 3;
inline constexpr BYTE KX_MD_MASTER = 0x80;

class CKxProtocolMD : public CKxProtocol
{
public:
    // flag 1: a master's request (bit 7 set), 0: a device's reply. A master write first
    // drops input still queued. 0 when length > 60 or not every byte went out.
    int Write(const BYTE* payload, int length, int timeoutMs, int flag) override;
    // flag = the direction of the reader's own writes: a master reads with 1 (takes
    // device frames, skips its own echo), a listener with 0 (takes master frames).
    // The whole call ends by timeoutMs. *payload points to the address byte.
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

    // Frame helpers for simulators and tests: out must hold length + 3 bytes; returns
    // the frame size, 0 when length is out of range.
    static int Encode(const BYTE* payload, int length, int flag, BYTE* out);
    static BYTE CheckSum(const BYTE* data, int length);

    int GetBuffered() const { return m_nCount; }
    // A listener on a bus another master drives never sends: every Write fails.
    void SetListenOnly(bool on) { m_bListenOnly = on; }
    bool IsListenOnly() const { return m_bListenOnly; }
    // The payload of the frame the last Read returned (spy mode: the master's request).
    int GetLastFrame(const BYTE** payload, int* length) const;

protected:
    void ResetBuffer() override { m_nPos = 0; m_nCount = 0; }

private:
    int FillTo(int want, int64_t deadline);

    BYTE m_buffer[64] = {};
    BYTE m_frame[KX_MD_MAX_PAYLOAD] = {}; // the accepted payload, kept apart from the moving buffer
    int m_nFrame = -1;
    bool m_bListenOnly = false;
    int m_nPos = 0;   // first unread byte
    int m_nCount = 0; // unread bytes from m_nPos
};
