// A TQM distance sensor on the multi-drop bus. It has no separate driver: each turn it
// writes the current request (or the idle poll) and parses the answer into the event
// of its kind; the link state is reported as events of its own.
#pragma once

#include "core/net/KxNetSocket.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "drivers/tqm/KxTQMWire.h"

#include <atomic>

class CKxNetDeviceTQM : public virtual CKxNetDeviceMD
{
public:
    static constexpr int kWriteTimeoutMs = 1000;
    static constexpr int kReadTimeoutMs = 100;
    static constexpr int kLostAfter = 40;   // failures in a row above this: connection lost
    static constexpr int kMaxTries = 100;   // a request sent more often than this ends
    static constexpr int kFailPaceMs = 10;  // a failed turn lasts at least this long

    CKxNetDeviceTQM();
    ~CKxNetDeviceTQM() override;

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol) override;
    int LinkParent(CKxNetObject* parent) override;
    int UnlinkParent(CKxNetObject* parent) override;

    // State, for tests and the statistics.
    int IsReady() const { return m_nReady; }
    int GetCurrentRequest() const { return m_nRequest; }
    int GetTries() const { return m_nTries; }
    int IsConnected() const { return m_nConnected; }
    int GetFailureCount() const { return m_nFailures; }

private:
    void TakeRequest();
    int ListenTurn(CKxProtocol* protocol);
    int MasterTurn(CKxNetSocket* socket, CKxProtocol* protocol);
    void GoodTransaction();
    void FailedTransaction();
    void EndRequest();
    // Unsolicited events go to the parent; answers to the requester.
    int SendEvent(int code, const void* args, int length, bool unsolicited);
    // Event 129 {code, text} to the requester.
    void SendError(int code, const char* text);

    int m_nReady = 1;
    int m_nRequest = tqmwire::kIdle;
    int m_nTries = 0;
    CKxNetMessageTQM m_InMsg;
    CKxNetMessageTQM m_OutMsg;
    TQM_STORE m_Store;
    int m_nConnected = 0;
    int m_nNewsPending = 1;
    int m_nFailures = 0;
    std::atomic<int> m_nParentID{-1};
};
