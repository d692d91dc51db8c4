#include "drivers/ptz/base/KxNetSocketPTZ.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxNetSocketPTZ::CKxNetSocketPTZ(const KxPtzLineParams& params) : m_params(params) {}

CKxNetSocketPTZ::~CKxNetSocketPTZ()
{
    StopBeforeDestruction();
    Close();
    UnlinkDevice(nullptr);
}

int CKxNetSocketPTZ::Open(const char* port, int skipPort)
{
    if (!Close()) return 0;
    if (skipPort) {
        return Start(&GetCodec()) ? 1 : 0;
    }
    if (!m_connection.Open(port, m_params.baud, m_params.dataBits, m_params.parity, m_params.stopBits,
                           m_params.inQueue, m_params.outQueue)) {
        // A port missing now is watched: the line runs on it and steers once it comes.
        if (m_connection.WatchMissing())
            StartOn(&m_connection);
        return 0;
    }
    return StartOn(&m_connection);
}

int CKxNetSocketPTZ::OpenOn(CConnectionRS232* connection)
{
    if (!Close()) return 0;
    if (!connection) return 0;
    return StartOn(connection);
}

int CKxNetSocketPTZ::StartOn(CConnectionRS232* connection)
{
    CKxProtocol& codec = GetCodec();
    if (!codec.Attach(connection)) {
        m_connection.Close();
        return 0;
    }
    m_pAttached = &codec;
    if (!Start(&codec)) {
        Close();
        return 0;
    }
    return 1;
}

int CKxNetSocketPTZ::Close()
{
    // No virtual call here: the destructors of the make sockets close first. A thread
    // that outlived its stop may still be inside the codec: codec and port stay to it.
    if (!Stop(1)) return 0;
    if (m_pAttached) {
        m_pAttached->Detach();
        m_pAttached = nullptr;
    }
    m_connection.Close();
    return 1;
}
