// The line socket every PTZ make shares: it owns the serial port and the make's frame
// codec and runs the line thread over them. A make's socket only names its codec and
// its line parameters:
//
//   class CKxNetSocketPTZPelco : public CKxNetSocketPTZT<CKxProtocolPelco> {
//   public: CKxNetSocketPTZPelco() : CKxNetSocketPTZT({2400, 8, KX_NOPARITY, KX_ONESTOPBIT}) {} };
#pragma once

#include "core/net/KxConnection.h"
#include "core/net/KxNetSocket.h"
#include "drivers/base/KxProtocol.h"

struct KxPtzLineParams
{
    int baud = 9600;
    int dataBits = 8;
    int parity = KX_NOPARITY;
    int stopBits = KX_ONESTOPBIT;
    int inQueue = 1024;
    int outQueue = 1024;
};

class CKxNetSocketPTZ : public CKxNetSocket
{
public:
    explicit CKxNetSocketPTZ(const KxPtzLineParams& params);
    ~CKxNetSocketPTZ() override;

    // Closes first. Unless skipPort (demo: no port, the codec stays without a connection
    // and the thread still runs), opens the port with the make's parameters and attaches
    // the codec; then starts the thread. 1 when the thread started. A port missing now
    // gives 0, and the thread runs on it watched (CConnectionRS232::WatchMissing).
    int Open(const char* port, int skipPort);
    // Stops the thread, detaches the codec, closes the port.
    // 0 while the line thread outlives its stop: the codec and the port stay to it.
    int Close();
    // Test seam: runs the line over any connection (a scripted fake). Not owned.
    int OpenOn(CConnectionRS232* connection);

    virtual CKxProtocol& GetCodec() = 0;
    CConnectionRS232& GetConnection() { return m_connection; }
    const KxPtzLineParams& GetParams() const { return m_params; }

private:
    int StartOn(CConnectionRS232* connection);

    KxPtzLineParams m_params;
    CConnectionRS232 m_connection;
    CKxProtocol* m_pAttached = nullptr; // the codec while it holds a connection
};

template <class TCodec>
class CKxNetSocketPTZT : public CKxNetSocketPTZ
{
public:
    explicit CKxNetSocketPTZT(const KxPtzLineParams& params) : CKxNetSocketPTZ(params) {}
    ~CKxNetSocketPTZT() override
    {
        // The thread must be gone before the codec it uses.
        StopBeforeDestruction();
        Close();
    }
    CKxProtocol& GetCodec() override { return m_codec; }
    TCodec& Codec() { return m_codec; }

private:
    TCodec m_codec;
};
