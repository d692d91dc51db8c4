// A simulated voice modem for the tests and demo mode: replies to requests at once, later
// or never, reports call states and digits on demand, and gives each call a memory sink.
#pragma once

#include "console/phone/KxLineApi.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CKxSimModem : public CKxLineDevice
{
public:
    // How a request is answered.
    enum class Reply { Succeed, Fail, Never, Refuse };

    explicit CKxSimModem(std::string name = "Simulated voice modem");

    std::string Name() const override { return m_name; }
    LONG Open(IKxLineEvents* events) override;
    void Close() override;
    LONG MakeCall(DWORD requestId, const std::string& number) override;
    LONG Drop(DWORD requestId) override;
    void Deallocate() override;
    LONG MonitorDigits(bool on) override;
    KxAudioSinkPtr AudioOut() override;

    // Behaviour (any thread).
    void SetMakeCallReply(Reply r) { m_makeCallReply.store(r); }
    void SetDropReply(Reply r) { m_dropReply.store(r); }
    Reply DropReply() const { return m_dropReply.load(); }
    void SetRefuseOpen(bool on) { m_refuseOpen.store(on); }
    // The called party answers as soon as the dial goes out.
    void SetAutoAnswer(bool on) { m_autoAnswer.store(on); }
    // Demo: an auto-answered call presses this key at once (0: none).
    void SetAutoDigit(char digit) { m_autoDigit.store(digit); }
    // Drains of each call's sink wait for Release (see CKxMemorySink).
    void SetHoldPlayback(bool on) { m_hold.store(on); }
    // MakeCall blocks until ReleaseDial (a modem that takes its time to dial).
    void SetDialGate(bool on);
    void ReleaseDial();
    bool IsInDial() const { return m_inDial.load(); }

    // The called party and the network (test thread).
    void Answer();
    void PressDigit(char digit);
    void HangUpRemote();
    void Busy();
    void ReplyMakeCall(LONG result);
    void ReplyDrop(LONG result);

    // What happened.
    std::vector<std::string> Dialled() const;
    int Drops() const { return m_drops.load(); }
    int Deallocations() const { return m_deallocs.load(); }
    bool IsOpen() const;
    bool IsMonitoring() const { return m_monitor.load(); }
    std::shared_ptr<CKxMemorySink> LastSink() const;

private:
    void Reply_(DWORD id, Reply how);
    void State(DWORD state);

    std::string m_name;
    mutable std::mutex m_mutex;
    IKxLineEvents* m_events = nullptr;
    DWORD m_makeCallId = 0;
    DWORD m_dropId = 0;
    bool m_call = false;
    std::shared_ptr<CKxMemorySink> m_sink;
    std::vector<std::string> m_dialled;
    std::atomic<Reply> m_makeCallReply{Reply::Succeed};
    std::atomic<Reply> m_dropReply{Reply::Succeed};
    std::atomic<bool> m_refuseOpen{false};
    std::atomic<bool> m_autoAnswer{false};
    std::atomic<char> m_autoDigit{0};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_monitor{false};
    std::atomic<bool> m_gate{false};
    std::atomic<bool> m_inDial{false};
    std::atomic<int> m_drops{0};
    std::atomic<int> m_deallocs{0};
    plat::Event m_dialRelease{true, false};
};

// Demo mode: modems that answer every call and press key 1 at once.
std::shared_ptr<CKxLineService> KxMakeDemoLineService(int modems = 1);
