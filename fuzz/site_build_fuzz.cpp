// The site built from an arbitrary setup: whatever the objects, pins and links say, the
// build, the timers' checks, the line roles and the teardown neither crash nor leak.
// Ports are cleared so that no line opens a device of the machine.
#include "core/base/KxLogCapture.h"
#include "site/array/SensorArray.h"
#include "site/config/ObjectFactory.h"
#include "site/events/Event.h"

#include <cstddef>
#include <cstdint>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OFNS::CObjectFactory factory;
    factory.LoadFromBytes(data, size, "");
    for (const auto& socket : factory.GetGroup(OFNS::OF_TYPE_SOCKET).objects)
        static_cast<OFNS::COFDeviceSocket&>(*socket).m_port.clear();
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    site.Build(factory, 1);
    site.ActivateLines(CSensorArray::ROLE_STARTUP);
    site.CheckCameras();
    site.CheckSensors();
    site.PollInputs();
    site.OnDemoVideoTime(0, 50.0);
    site.OnDemoVideoTime(1, 30.0);
    site.Reset(nullptr);
    site.Repair();
    site.ActivateLines(CSensorArray::ROLE_SHUTDOWN);
    EVENT ev;
    while (queue.Pop(&ev))
        TakeCapturePicture(ev);
    return 0;
}
