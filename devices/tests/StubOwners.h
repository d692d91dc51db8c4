// Owners of the device facets that take every call and do nothing: the base of the
// tests', benchmarks' and fuzz targets' owners, which override only what they look at.
#pragma once

#include "devices/DeviceKXS.h"
#include "devices/DevicePTZ.h"

namespace devtest {

class StubSensor : public IDeviceKXSOwner
{
public:
    explicit StubSensor(double range = 100.0) : m_range(range) {}
    void OnTarget(int, int, double, double) override {}
    void OnReset() override {}
    void OnConnection(int) override {}
    void OnPower(int) override {}
    void OnGetHZ(const KXS_HZ_ARRAY&) override {}
    void OnGetHZProgress(int) override {}
    void OnSetHZ(const KXS_HZ_ARRAY&) override {}
    void OnSetHZProgress(int) override {}
    void OnGetCT(const KXS_CALIBRATION_TABLE&) override {}
    void OnGetCTProgress(int) override {}
    void OnSetCT(const KXS_CALIBRATION_TABLE&) override {}
    void OnSetCTProgress(int) override {}
    void OnOperationMode(int) override {}
    void SetSpyMode(int) override {}
    double GetRange() const override { return m_range; }

private:
    double m_range;
};

class StubCamera : public IDevicePTZOwner
{
public:
    void OnPosition(double, double, double) override {}
    void OnDoplerSectors(const DOPLER_MASK&) override {}
    void OnDoplerAlarm(const int*) override {}
    void OnDoplerReply(const int*) override {}
    void OnReady() override {}
};

} // namespace devtest
