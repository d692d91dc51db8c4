/*
 * Queues commands for a video matrix and passes the routes read back to the owner. Nothing is
 * switched here: the code that pops the route queue does the work and answers through ReportRoute.
 * The counts start at 0, so Init has to store real ones before SetRoute accepts a route.
 */
#include "devices/DeviceVM.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CDeviceVM::CDeviceVM()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceVM::CDeviceVM", "%s", "");
}

CDeviceVM::~CDeviceVM()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceVM::~CDeviceVM", "%s", "");
}

IDeviceVMOwner* CDeviceVM::SetOwner(IDeviceVMOwner* owner)
{
    m_pOwner.store(owner);
    return owner;
}

int CDeviceVM::SetRoute(int input, int output)
{
    // With 8 inputs and 4 outputs, inputs -1 to 7 and outputs 0 to 3 pass.
    if (output < 0 || output >= GetOutputCount() || input < -1 || input >= GetInputCount()) {
        CKxLogger::Log(0, KX_ERROR, this, "CDeviceVM::SetRoute", "route %d -> %d is outside the matrix (%d x %d)",
                       input, output, GetInputCount(), GetOutputCount());
        return 0;
    }
    return m_routeQueue.Push(DVMEVENT{DVMC_SET, input, output});
}

int CDeviceVM::CmdGetRoutes()
{
    return m_routeQueue.Push(DVMEVENT{DVMC_READ, 0, 0});
}

int CDeviceVM::CmdInit()
{
    return m_routeQueue.Push(DVMEVENT{DVMC_INIT, 0, 0});
}

void CDeviceVM::ReportRoute(int input, int output)
{
    // Loaded once, so the null test and the call use the same pointer.
    if (IDeviceVMOwner* owner = m_pOwner.load())
        owner->OnSwitched(input, output);
}

int CDeviceVM::Init(int inputs, int outputs)
{
    m_nInputs.store(inputs);
    m_nOutputs.store(outputs);
    return CmdInit();
}
