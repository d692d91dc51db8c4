#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "devices/DirectIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

KX_BUILD_STAMP();

namespace {

// A device thread reports while the builder attaches and drops links: the listener
// lists are locked, and every link that stays ends with the contact's last level.
TEST(InputFacetThreads, AttachWhileTheDeviceThreadReports)
{
    CKxLogCapture::Silence();
    CDeviceDI di;
    di.CreateInputs(4);
    std::thread device([&] {
        int level = 0;
        for (int i = 0; i < 20000; ++i) {
            level ^= 1;
            for (int pin = 0; pin < 4; ++pin)
                di.SetBit(pin, level);
        }
        for (int pin = 0; pin < 4; ++pin)
            di.SetBit(pin, 1);
    });
    std::vector<std::unique_ptr<CDirectInput>> kept;
    for (int i = 0; i < 400; ++i) {
        auto link = std::make_unique<CDirectInput>();
        link->Connect(&di, i % 4, 1);
        if (i % 3 == 0)
            kept.push_back(std::move(link));
        int v;
        if (!kept.empty()) {
            while (kept.back()->PollValue(&v)) {
            }
        }
    }
    device.join();
    for (auto& link : kept) {
        int v = -1, last = -1;
        while (link->PollValue(&v))
            last = v;
        if (last != -1) {
            EXPECT_EQ(1, last);
        }
        EXPECT_EQ(CDirectInput::SENSOR_ALARM, link->GetState());
    }
}

} // namespace
