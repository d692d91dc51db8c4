// The video-matrix facet: the routing model asks for routes here on the UI thread; the
// matrix device serves the queue on its line thread and reports the routes it reads
// back through the owner interface, which the video matrix model implements.
#pragma once

#include "core/base/KxQueue.h"

#include <atomic>

// Called on the line thread; an implementation only queues the report for the UI.
class IDeviceVMOwner
{
public:
    virtual ~IDeviceVMOwner() = default;
    // The matrix switches input (-1 none) to output.
    virtual void OnSwitched(int input, int output) = 0;
};

class CDeviceVM
{
public:
    struct DVMEVENT
    {
        int code = 0; // DVMC_*
        int input = 0;
        int output = 0;
    };
    enum : int { DVMC_INIT = 0, DVMC_READ = 1, DVMC_SET = 2 };
    using Queue = CKxQueueP<DVMEVENT, 100>;

    CDeviceVM();
    virtual ~CDeviceVM();
    CDeviceVM(const CDeviceVM&) = delete;
    CDeviceVM& operator=(const CDeviceVM&) = delete;

    // Stores the owner; returns it.
    virtual IDeviceVMOwner* SetOwner(IDeviceVMOwner* owner);
    // Queues a route; refused (0) for an output outside the matrix or an input that is
    // neither -1 (none) nor one of its inputs. 0 also when the queue is full.
    virtual int SetRoute(int input, int output);
    virtual int CmdGetRoutes();
    virtual int CmdInit();
    // Line thread: hands one route read back to the owner (none set: dropped).
    virtual void ReportRoute(int input, int output);
    // Stores the counts, then queues the initialisation.
    virtual int Init(int inputs, int outputs);
    virtual int GetInputCount() const { return m_nInputs.load(); }
    virtual int GetOutputCount() const { return m_nOutputs.load(); }

    IDeviceVMOwner* GetOwner() const { return m_pOwner.load(); }
    Queue& GetRouteQueue() { return m_routeQueue; }

private:
    Queue m_routeQueue;
    std::atomic<IDeviceVMOwner*> m_pOwner{nullptr};
    std::atomic<int> m_nInputs{0};
    std::atomic<int> m_nOutputs{0};
};
