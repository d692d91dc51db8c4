// The KXS facet: the sensor queues its commands here on the UI thread, the device that
// carries the facet serves them on its line thread and reports to the sensor through
// the owner interface, which the sensor model implements.
#pragma once

#include "core/base/KxQueue.h"
#include "drivers/kxs/KxKxsTypes.h"

#include <atomic>
#include <cstdint>
#include <string>

// The pushers of the KXS sensor. Called on line threads; each only queues a record
// for the UI thread, so an implementation must be thread-safe and must not block.
class IDeviceKXSOwner
{
public:
    virtual ~IDeviceKXSOwner() = default;
    // angle in degrees, distance as a fraction of the sensor's range.
    virtual void OnTarget(int head, int kind, double angle, double distance) = 0;
    virtual void OnReset() = 0;
    virtual void OnConnection(int online) = 0;
    virtual void OnPower(int normal) = 0;
    virtual void OnGetHZ(const KXS_HZ_ARRAY& zones) = 0;
    virtual void OnGetHZProgress(int progress) = 0;
    virtual void OnSetHZ(const KXS_HZ_ARRAY& zones) = 0;
    virtual void OnSetHZProgress(int progress) = 0;
    virtual void OnGetCT(const KXS_CALIBRATION_TABLE& table) = 0;
    virtual void OnGetCTProgress(int progress) = 0;
    virtual void OnSetCT(const KXS_CALIBRATION_TABLE& table) = 0;
    virtual void OnSetCTProgress(int progress) = 0;
    virtual void OnOperationMode(int mode) = 0;
    // The spy-mode flag of the line the device sits on.
    virtual void SetSpyMode(int spy) = 0;
    // Metres; the one-way device turns its distances into fractions of it.
    virtual double GetRange() const = 0;
    // The sensor's name, for the texts of the events a device posts about it.
    virtual std::string GetSensorName() const { return std::string(); }
};

class CDeviceKXS
{
public:
    enum : uint8_t {
        KXSC_ENABLE = 0,
        KXSC_RESET = 1,
        KXSC_RESTART = 2,
        KXSC_GET_HZ = 3,
        KXSC_SET_HZ = 4,
        KXSC_GET_CT = 5,
        KXSC_SET_CT = 6,
    };

    // One queued command; owns its lists, so the queue holds a deep copy.
    struct KXSEVENT
    {
        uint8_t code = 0;
        int arg1 = 0; // enable flag (code 0)
        int arg2 = 0;
        KXS_HZ_ARRAY hz;
        KXS_CALIBRATION_TABLE table;
    };
    using Queue = CKxQueueP<KXSEVENT, 100>;

    CDeviceKXS();
    virtual ~CDeviceKXS();
    CDeviceKXS(const CDeviceKXS&) = delete;
    CDeviceKXS& operator=(const CDeviceKXS&) = delete;

    // Each returns the push result: 0 when the queue was full and the command dropped.
    virtual int CmdReset();
    virtual int CmdRestart();
    virtual int CmdEnable(int on);
    virtual int CmdGetHzData();
    virtual int CmdSetHzData(const KXS_HZ_ARRAY& zones);
    virtual int CmdGetCalibrationTable(int index);
    virtual int CmdSetCalibrationTable(const KXS_CALIBRATION_TABLE& table);

    // Set by the sensor when it takes the facet; read by the line thread.
    virtual void SetOwner(IDeviceKXSOwner* owner) { m_pOwner.store(owner); }
    IDeviceKXSOwner* GetOwner() const { return m_pOwner.load(); }

    Queue& GetCommandQueue() { return m_commandQueue; }

protected:
    int PushCommand(KXSEVENT&& ev) { return m_commandQueue.Push(std::move(ev)); }

private:
    std::atomic<IDeviceKXSOwner*> m_pOwner{nullptr};
    Queue m_commandQueue;
};
