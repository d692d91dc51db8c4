/*
 * Runs the host link on a line thread: opening first closes the line, then attaches the codec to a
 * port and starts the thread, which calls OnTransaction to read a request, have the derived class
 * fill the reply and write it back. The stop event is handed to the connection so that a stop can
 * end a waiting read. The port and codec are touched only after the thread has stopped, so a
 * failed stop also makes a new open fail.
 */
#include "drivers/ccc/KxNetSocketCCC.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "drivers/base/KxLineClose.h"

KX_BUILD_STAMP();


CKxNetSocketCCC::CKxNetSocketCCC() = default;

// The thread ends before the port and codec members go; the base unlinks the devices.
CKxNetSocketCCC::~CKxNetSocketCCC()
{
    StopBeforeDestruction();
    Close();
}

int CKxNetSocketCCC::Open(const char* port)
{
    if (!Close())
        return 0;
    // A port missing now is watched: the line runs on it and answers once it comes.
    const int opened = m_connection.Open(port, kBaud, 8, KX_EVENPARITY, KX_ONESTOPBIT, 20, 20);
    if (!opened && !m_connection.WatchMissing())
        return 0;
    m_protocol.Attach(&m_connection);
    m_connection.SetAbortEvent(GetStopEvent());
    // Start runs before opened is looked at, so a watched port gets its thread although the caller
    // receives 0.
    return Start(&m_protocol) && opened ? 1 : 0;
}

int CKxNetSocketCCC::OpenOn(CConnectionRS232* connection)
{
    if (!Close())
        return 0;
    if (connection) {
        m_protocol.Attach(connection);
        connection->SetAbortEvent(GetStopEvent());
    }
    return Start(&m_protocol);
}

int CKxNetSocketCCC::Close()
{
    if (!Stop(1))
        return 0;
    KxDetachLine(m_protocol, m_connection);
    return 1;
}

int CKxNetSocketCCC::OnTransaction()
{
    try {
        BYTE* request = nullptr;
        int length = 0;
        if (!m_protocol.Read(&request, &length, kReadTimeoutMs, 0) || length < 2) {
            CKxLogger::Log(4, KX_WARNING, this, "CKxNetSocketCCC::OnTransaction", "%s", "Read host command failed");
            CountResult(0);
            return 0;
        }
        // The request is copied because the pointer leads into the codec's own buffer, which a
        // later read overwrites.
        const BYTE in[2] = {request[0], request[1]};
        BYTE reply[2] = {0, 0};
        if (!OnTransactionCCC(in, reply)) {
            CKxLogger::Log(4, KX_WARNING, this, "CKxNetSocketCCC::OnTransaction", "OnTransactionCCC failed on [%02X,%02X]",
                           in[0], in[1]);
            // A refused request counts as a failure and nothing is written, so the host gets no
            // answer.
            CountResult(0);
            return 0;
        }
        if (!m_protocol.Write(reply, 2, kWriteTimeoutMs, 0)) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxNetSocketCCC::OnTransaction", "%s", "m_Protocol.Write for data failed");
            CountResult(0);
        } else {
            CountResult(1);
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetSocketCCC::OnTransaction");
        MarkFailed();
    }
    return 0;
}
