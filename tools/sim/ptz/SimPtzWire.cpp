/*
 * Collects incoming bytes and has ParseRequest cut requests off the front until it asks for more.
 * Motion is advanced before parsing, so answers give the position at arrival time. Each request
 * taken is echoed if wanted, then its reply is sent, altered or held back according to the fault.
 */
#include "tools/sim/ptz/SimPtzWire.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace sim {

void CSimPtzWire::SetFaultFor(PtzFault fault, int requests)
{
    // The count goes first, so that OnBytes, which reads the fault first, finds the count
    // belonging to it.
    m_faultCount.store(requests);
    m_fault.store(fault);
}

void CSimPtzWire::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    m_rx.insert(m_rx.end(), data, data + n);
    const int64_t now = wire.NowMs();
    m_camera.Update(now);
    while (!m_rx.empty()) {
        kit::Bytes reply;
        const int used = ParseRequest(m_rx, now, reply);
        if (used < 0) break;
        if (used == 0) {
            m_rx.erase(m_rx.begin());
            ++m_bad;
            continue;
        }
        const size_t take = static_cast<size_t>(used) < m_rx.size() ? static_cast<size_t>(used) : m_rx.size();
        const kit::Bytes request(m_rx.begin(), m_rx.begin() + static_cast<long>(take));
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(take));
        ++m_requests;
        if (m_echo.load()) wire.Send(request);

        PtzFault fault = m_fault.load();
        if (fault != PtzFault::None) {
            const int left = m_faultCount.load();
            // With a count of 2, two requests lower it to 0 and the third clears the fault;
            // requests without a reply count too.
            if (left == 0) {
                fault = PtzFault::None;
                m_fault.store(PtzFault::None);
            } else if (left > 0) {
                m_faultCount.store(left - 1);
            }
        }
        if (reply.empty() || fault == PtzFault::Silent) continue;
        if (fault == PtzFault::Garbage) {
            for (auto& b : reply) {
                m_seed = m_seed * 1103515245u + 12345u;
                b = GarbageByte(m_seed >> 16);
            }
        } else if (fault == PtzFault::Corrupt) {
            reply.back() ^= 0x5A;
        }
        wire.Send(reply);
        ++m_answered;
    }
}

} // namespace sim
