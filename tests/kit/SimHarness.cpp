/*
 * Plays the device end of a serial line: one thread polls the descriptor, records what arrives,
 * hands it to a model and lets the model write back through a wire. Two locks split the work: one
 * guards the received bytes and their count, the other the model and outgoing bytes, and they are
 * never held together. Bytes are counted before the model sees them, so a finished WaitReceived
 * does not mean the model has answered. The multi-drop and script models below keep unfinished
 * input between calls, since one request may arrive in several reads.
 */
#include "tests/kit/SimHarness.h"

#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/PtyPair.h"
#include "core/base/KxLogger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace kit {

class SimHarness::Wire final : public SimWire
{
public:
    explicit Wire(SimHarness& h) : m_h(h) {}
    // Called from the model with the model lock held, so a reply and an Inject cannot mix; a full
    // line can hold that lock for up to kEventuallyMs.
    void Send(const Bytes& bytes) override { WriteAllWithin(m_h.m_fd, bytes.data(), bytes.size()); }
    int64_t NowMs() const override { return KitNowMs() - m_h.m_start; }

private:
    SimHarness& m_h;
};

SimHarness::SimHarness(int fd, SimModel& model) : m_fd(fd), m_model(model) {}

SimHarness::SimHarness(PtyPair& pty, SimModel& model) : m_fd(pty.MasterFd()), m_model(model) {}

SimHarness::~SimHarness() { Stop(); }

bool SimHarness::Start()
{
    // A second Start while running reports true and changes nothing; a negative descriptor gives
    // false.
    if (m_running.load() || m_fd < 0)
        return m_running.load();
    m_stop.Reset();
    // Set before the thread exists, because the model may ask the wire for the time in its first
    // callback.
    m_start = KitNowMs();
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SimHarness::Stop()
{
    // Makes a repeated Stop, or the destructor's after an explicit one, do nothing. The join means
    // no model callback is running once Stop returns, so it must not be called from a callback or
    // inside WithModel, where the thread could be waiting for the lock.
    if (!m_thread.joinable())
        return;
    m_stop.Set();
    m_thread.join();
    m_running.store(false);
}

void SimHarness::Run()
{
    Wire wire(*this);
    int64_t lastIdle = KitNowMs();
    for (;;) {
        plat::Event* stop[1] = {&m_stop};
        short revents = 0;
        // The 10 ms limit keeps OnIdle coming on a silent line.
        const int n = plat::WaitForAnyOrFd(stop, 1, m_fd, POLLIN, 10, &revents);
        if (n == 0)
            break;
        if (n == 1 && (revents & POLLIN)) {
            uint8_t buf[512];
            const ssize_t r = ::read(m_fd, buf, sizeof buf);
            if (r > 0) {
                {
                    // This lock ends with the inner block, before the model runs, so Received and
                    // WaitReceived never wait for a slow model.
                    std::lock_guard<std::mutex> g(m_rxMutex);
                    m_received.insert(m_received.end(), buf, buf + r);
                    m_receivedTotal += static_cast<size_t>(r);
                    if (m_received.size() > m_receivedLimit)
                        m_received.erase(m_received.begin(),
                                         m_received.end() - static_cast<long>(m_receivedLimit));
                }
                m_rxCv.notify_all();
                std::lock_guard<std::mutex> g(m_modelMutex);
                m_model.OnBytes(buf, static_cast<size_t>(r), wire);
            }
        } else if (n == 1 || n == plat::kWaitFailed) {
            // Nobody on the other side right now: do not spin.
            if (m_stop.Wait(5))
                break;
        }
        // Checked after every pass, not just after a time-out, so steady traffic does not starve
        // OnIdle.
        if (KitNowMs() - lastIdle >= 10) {
            lastIdle = KitNowMs();
            std::lock_guard<std::mutex> g(m_modelMutex);
            m_model.OnIdle(wire);
        }
    }
}

Bytes SimHarness::Received() const
{
    std::lock_guard<std::mutex> g(m_rxMutex);
    return m_received;
}

size_t SimHarness::ReceivedCount() const
{
    std::lock_guard<std::mutex> g(m_rxMutex);
    return m_receivedTotal;
}

void SimHarness::SetReceivedLimit(size_t bytes)
{
    std::lock_guard<std::mutex> g(m_rxMutex);
    m_receivedLimit = bytes;
    if (m_received.size() > m_receivedLimit)
        m_received.erase(m_received.begin(), m_received.end() - static_cast<long>(m_receivedLimit));
}

size_t SimHarness::ReceivedLimit() const
{
    std::lock_guard<std::mutex> g(m_rxMutex);
    return m_receivedLimit;
}

bool SimHarness::WaitReceived(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_rxMutex);
    // Compares the running total, not the stored bytes, so n may exceed the received limit. The
    // total is not reset by Start: after a restart n still counts from construction.
    return m_rxCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_receivedTotal >= n; });
}

void SimHarness::Inject(const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(m_modelMutex);
    WriteAllWithin(m_fd, bytes.data(), bytes.size());
}

void SimHarness::WithModel(const std::function<void()>& f)
{
    // The lock is not recursive: f must not call Inject or WithModel.
    std::lock_guard<std::mutex> g(m_modelMutex);
    f();
}

// ---------------------------------------------------------------- multi-drop

Bytes MdFrame(const Bytes& payload, int flag)
{
    uint8_t out[KX_MD_MAX_FRAME];
    const int n = CKxProtocolMD::Encode(payload.data(), static_cast<int>(payload.size()), flag, out);
    return Bytes(out, out + n);
}

void MdSimModel::OnBytes(const uint8_t* data, size_t n, SimWire& wire)
{
    m_rx.insert(m_rx.end(), data, data + n);
    size_t pos = 0;
    // Three bytes are the shortest frame: sync, length and check byte around an empty payload.
    while (m_rx.size() - pos >= 3) {
        const uint8_t* b = m_rx.data() + pos;
        const int len = b[1] & 0x7F;
        if (b[0] != KX_MD_SYNC || len > KX_MD_MAX_PAYLOAD) {
            ++pos;
            continue;
        }
        if (m_rx.size() - pos < static_cast<size_t>(len) + 3)
            break; // rest still on its way
        // The check byte covers sync, length and payload. On a mismatch only one byte is skipped,
        // because a real frame may start inside the rejected ones.
        if (CKxProtocolMD::CheckSum(b, len + 2) != b[len + 2]) {
            ++m_bad;
            ++pos;
            continue;
        }
        const bool fromMaster = (b[1] & KX_MD_MASTER) != 0;
        Bytes frame(b, b + len + 3);
        pos += static_cast<size_t>(len) + 3;
        if (!fromMaster)
            continue; // another device's answer
        // Counted before OnRequest decides, so requests the model leaves unanswered count too.
        ++m_requests;
        Bytes out;
        if (m_echo)
            out = frame;
        Bytes reply;
        if (OnRequest(frame.data() + 2, len, reply)) {
            const Bytes answer = MdFrame(reply, 0); // empty when too long
            out.insert(out.end(), answer.begin(), answer.end());
        }
        if (!out.empty())
            wire.Send(out);
    }
    // Drops what was consumed and keeps an incomplete frame: after 55 82 05 the length is 2, five
    // bytes are needed, and all three stay for the next call.
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(pos));
}

bool MdEchoModel::OnRequest(const uint8_t* payload, int length, Bytes& reply)
{
    // An empty payload has no address byte to look at below.
    if (length < 1)
        return false;
    if (!m_addresses.empty() && std::find(m_addresses.begin(), m_addresses.end(), payload[0]) == m_addresses.end())
        return false;
    reply.assign(payload, payload + length);
    return true;
}

// ---------------------------------------------------------------- script

void ScriptModel::Expect(const Bytes& request, const Bytes& reply) { m_steps.push_back(Step{request, reply}); }

void ScriptModel::OnBytes(const uint8_t* data, size_t n, SimWire& wire)
{
    m_rx.insert(m_rx.end(), data, data + n);
    while (m_next < m_steps.size()) {
        const Bytes& want = m_steps[m_next].request;
        // The request may sit anywhere in the buffer; bytes before it are dropped with it. The
        // loop goes on because one read can hold several scripted requests.
        auto it = std::search(m_rx.begin(), m_rx.end(), want.begin(), want.end());
        if (it == m_rx.end())
            break;
        m_rx.erase(m_rx.begin(), it + static_cast<long>(want.size()));
        wire.Send(m_steps[m_next].reply);
        ++m_next;
    }
    // Only the tail that may still begin the next request is worth keeping: unscripted
    // traffic must not grow the buffer (and the search) for ever.
    const size_t keep = m_next < m_steps.size() && !m_steps[m_next].request.empty()
                            ? m_steps[m_next].request.size() - 1
                            : 0;
    if (m_rx.size() > keep)
        m_rx.erase(m_rx.begin(), m_rx.end() - static_cast<long>(keep));
}

} // namespace kit
