/*
 * Gives devices their neutral base behaviour: a kind code fixed at construction and a line step
 * that answers -1 without touching the connection.
 */
#include "devices/Device.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CDevice::CDevice() : CDevice(DEVICE_KIND_OTHER) {}

CDevice::CDevice(int kind) : m_nKind(kind)
{
    CKxLogger::Log(4, KX_INFO, this, "CDevice::CDevice", "%s", "");
}

CDevice::~CDevice()
{
    CKxLogger::Log(4, KX_INFO, this, "CDevice::~CDevice", "%s", "");
}

int CDevice::ProcessLine(CConnectionRS232* connection)
{
    (void)connection;
    return -1;
}

void CDevice::SetSocket(CSocket* socket)
{
    // Only the pointer is kept; the destructors here never release the socket.
    m_pSocket.store(socket);
}

CDeviceMD::CDeviceMD() : CDeviceMD(DEVICE_KIND_OTHER) {}

CDeviceMD::CDeviceMD(int kind) : CDevice(kind)
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceMD::CDeviceMD", "%s", "");
}

CDeviceMD::~CDeviceMD()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceMD::~CDeviceMD", "%s", "");
}
