/*
 * Records which input the driver has confirmed on each output. OnSwitched, on the line thread,
 * only queues a report; IsSwitched, Switch and GetRoute drain the queue into the table, so the
 * line thread never touches the table itself. IsSwitched also acts: it requests an unconfirmed
 * crossing from the driver, and a later call sees the answer.
 */
#include "video/model/VideoMatrix.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CVideoMatrix::~CVideoMatrix()
{
    // The lines are stopped before the site goes; no report can arrive after this.
    if (m_pDevice && m_pDevice->GetOwner() == this)
        m_pDevice->SetOwner(nullptr);
}

BOOL CVideoMatrix::SetDevice(CDeviceVM* device)
{
    if (m_pDevice && m_pDevice != device && m_pDevice->GetOwner() == this)
        m_pDevice->SetOwner(nullptr);
    m_pDevice = device;
    // Reports of the former device must not land in the new table.
    m_queue.Clear();
    if (!device) {
        m_routes.clear();
        DeletePins();
        return FALSE;
    }
    CreatePins(device->GetInputCount(), device->GetOutputCount());
    // Sized by the pins created, since CreatePins may clamp the driver's count.
    m_routes.assign(static_cast<size_t>(GetOutputCount()), -1);
    return device->SetOwner(this) != nullptr;
}

void CVideoMatrix::Drain()
{
    VMEVENT ev;
    while (m_queue.Pop(ev)) {
        if (ev.kind != VM_SWITCHED)
            continue;
        // Reports come from the wire: only crossings of this matrix reach the table.
        if (ev.output < 0 || ev.output >= static_cast<int>(m_routes.size()) || ev.input < -1 ||
            ev.input >= GetInputCount()) {
            CKxLogger::Log(0, KX_ERROR, this, "CVideoMatrix::OnSwitched",
                           "route %d -> %d is outside the matrix (%d x %d)", ev.input, ev.output,
                           GetInputCount(), static_cast<int>(m_routes.size()));
            continue;
        }
        m_routes[ev.output] = ev.input;
    }
}

BOOL CVideoMatrix::IsSwitched(int input, int output)
{
    // A confirmation already queued counts now rather than at the next check.
    Drain();
    if (output >= 0 && output < static_cast<int>(m_routes.size()) && input >= 0 && m_routes[output] == input)
        return TRUE;
    Switch(output, input);
    return FALSE;
}

void CVideoMatrix::Switch(int output, int input)
{
    Drain();
    if (!m_pDevice || input < 0 || output < 0 || input >= m_pDevice->GetInputCount() ||
        output >= m_pDevice->GetOutputCount() || output >= static_cast<int>(m_routes.size()) ||
        m_routes[output] == input)
        return;
    // Cleared before the request so the old crossing stops counting at once. Switching output 1
    // from input 2 to 3 reads 2, then -1, and 3 only after the driver's report is drained.
    m_routes[output] = -1;
    m_pDevice->SetRoute(input, output);
}

void CVideoMatrix::OnSwitched(int input, int output)
{
    m_queue.Push(VMEVENT{VM_SWITCHED, input, output});
}

int CVideoMatrix::GetRoute(int output)
{
    Drain();
    return output >= 0 && output < static_cast<int>(m_routes.size()) ? m_routes[output] : -1;
}
