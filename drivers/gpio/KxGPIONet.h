// What the GPIO net devices share: serving one request message, and building and
// sending the family's events.
#pragma once

#include "drivers/gpio/KxDeviceGPIO.h"
#include "drivers/gpio/KxNetMessageGPIO.h"

#include <atomic>
#include <cstdarg>

class CKxNetObject;

class CKxGPIONet
{
public:
    CKxGPIONet(CKxNetObject& node, CKxDeviceGPIO& driver);

    // Step of the worker thread: when the driver is ready, take one message and post
    // its command. Returns 1 when a message was taken.
    int ServeOneRequest(const char* threadFunction);

    // The notifications, for the net devices' overrides. name: the operation's full name.
    int SendPair(int code, int pin, int value, const char* name, bool unsolicited = false);
    int SendList(int code, const int32_t* list, const char* name);
    int SendError(int code, const char* format, va_list args, const char* name) __attribute__((format(printf, 3, 0)));

    // Unsolicited events (input changes) go to the parent recorded at link time.
    void SetParentID(int id) { m_nParentID.store(id); }
    int GetParentID() const { return m_nParentID.load(); }

    CKxNetMessageGPIO& In() { return m_InMsg; }
    CKxNetMessageGPIO& Out() { return m_OutMsg; }

private:
    CKxNetObject& m_node;
    CKxDeviceGPIO& m_driver;
    CKxNetMessageGPIO m_InMsg;
    CKxNetMessageGPIO m_OutMsg;
    std::atomic<int> m_nParentID{-1};
};
