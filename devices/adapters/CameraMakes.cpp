#include "devices/adapters/CameraMakes.h"

#include "devices/adapters/DeviceCameraAmericanDynamics.h"
#include "devices/adapters/DeviceCameraDunmere.h"
#include "devices/adapters/DeviceCameraMic1300.h"
#include "devices/adapters/DeviceCameraPelco.h"
#include "devices/adapters/DeviceCameraPhilipsG3AD.h"
#include "devices/adapters/DeviceCameraTKS576.h"
#include "devices/adapters/DeviceCameraVicon.h"
#include "devices/adapters/DeviceSelvikPTZ.h"
#include "drivers/ptz/PtzMakes.h"

#include <iterator>

KX_BUILD_STAMP();

namespace {

template <class T>
std::unique_ptr<CDevice> Addressed(const BYTE*, DWORD address)
{
    auto d = std::make_unique<T>();
    d->CKxDevicePTZ::SetAddress(static_cast<int>(address));
    return d;
}

// Identity in bytes 0 to 4, discovery when the parameter in bytes 8 to 11 is set.
std::unique_ptr<CDevice> Selvik(const BYTE* block, DWORD)
{
    auto d = std::make_unique<CDeviceSelvikPTZ>();
    d->SetIdentity(block);
    d->SetDiscover(block[8] | block[9] | block[10] | block[11] ? 1 : 0);
    return d;
}

// The alternative angle conversion: 102400 counts a turn.
std::unique_ptr<CDevice> PhilipsG3Alt(const BYTE* block, DWORD address)
{
    auto d = std::make_unique<CDeviceCameraPhilipsG3AD>();
    d->CKxDevicePTZ::SetAddress(static_cast<int>(address));
    d->SetPanScale102400();
    (void)block;
    return d;
}

// The driver's address, and the same as its place on the multi-drop bus: with the bus
// address alone the camera was polled at address 0 and never answered.
std::unique_ptr<CDevice> Dunmere(const BYTE*, DWORD address)
{
    auto d = std::make_unique<CDeviceCameraDunmere>();
    d->SetCameraAddress(static_cast<int>(address));
    return d;
}

template <class T>
std::unique_ptr<CSocket> Line(ISocketOwner* owner, const char* port)
{
    auto line = std::make_unique<T>();
    line->Create(owner, port);
    return line;
}

// A camera on the multi-drop line has no line of its own. A function, not null: g++ does
// not fold a comparison with null in the check below under -fsanitize=undefined.
std::unique_ptr<CSocket> NoLine(ISocketOwner*, const char*) { return nullptr; }

// In the order of kPtzMakes.
constexpr CAMERA_MAKE_CLASSES kClasses[] = {
    {1, Selvik, Line<CSocketSelvikPTZ>},
    {2, Selvik, Line<CSocketSelvikPTZ>},
    {3, Addressed<CDeviceCameraMic1300>, Line<CSocketCameraMic1300>},
    {4, Addressed<CDeviceCameraTKS576>, Line<CSocketCameraTKS576>},
    {5, Addressed<CDeviceCameraPhilipsG3AD>, Line<CSocketCameraPhilipsG3AD>},
    {6, Addressed<CDeviceCameraVicon>, Line<CSocketCameraVicon>},
    {7, Dunmere, NoLine},
    {8, Dunmere, NoLine},
    {9, Addressed<CDeviceCameraAmericanDynamics>, Line<CSocketCameraAmericanDynamics>},
    {10, PhilipsG3Alt, Line<CSocketCameraPhilipsG3AD>},
    {11, Addressed<CDeviceCameraPelco>, Line<CSocketCameraPelco>},
};

constexpr bool FollowsTheTable()
{
    if (std::size(kClasses) != kPtzMakeCount)
        return false;
    for (size_t i = 0; i < kPtzMakeCount; ++i) {
        if (kClasses[i].make != kPtzMakes[i].make)
            return false;
        // A line of its own exactly when the row names one.
        if ((kClasses[i].line != NoLine) != IsPtzCameraLine(kPtzMakes[i].lineKind))
            return false;
    }
    return true;
}
static_assert(FollowsTheTable(), "kClasses must have one row per row of kPtzMakes, in its order, with a line "
                                 "class for every make that has a line of its own");

} // namespace

std::unique_ptr<CDevice> MakeCameraDevice(int make, const BYTE* block, DWORD address)
{
    for (size_t i = 0; i < kPtzMakeCount; ++i)
        if (kClasses[i].make == make)
            return kClasses[i].device(block, address);
    return nullptr;
}

std::unique_ptr<CSocket> MakeCameraLine(int lineKind, ISocketOwner* owner, const char* port)
{
    for (size_t i = 0; i < kPtzMakeCount; ++i)
        if (kPtzMakes[i].lineKind == lineKind && kClasses[i].line != NoLine)
            return kClasses[i].line(owner, port);
    return nullptr;
}
