// TQM answers from the wire: the reply reader on its own, then the whole device turn
// over the multi-drop codec with the bytes as the line's input.
#include "core/base/KxLogCapture.h"
#include "drivers/md/KxProtocolMD.h"
#include "drivers/tqm/KxNetDeviceTQM.h"
#include "drivers/tqm/KxTQMWire.h"
#include "tests/kit/FakeConnection.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int code = data[0] % 21; // 0 = idle poll, 1 = no request, 2..20
    const int address = data[1];
    const uint8_t* body = data + 2;
    const int n = static_cast<int>(size - 2 > 64 ? 64 : size - 2);

    TQM_STORE store;
    TQM_EVENT ev;
    const char* note = nullptr;
    if (tqmwire::ArgumentLength(code) > 0 && n >= 36)
        tqmwire::StoreArguments(code, body, store);
    BYTE out[tqmwire::kMaxPayload];
    tqmwire::BuildRequest(code, address, store, out);
    tqmwire::ParseAnswer(code, address, body, n, store, ev, &note);
    tqmwire::ParseHeardAnswer(address, body, n, ev, &note);

    // The same bytes as the answer to the device's request: a responder hands them over
    // after the write, since the master drops what is queued before it writes.
    static kit::ScopedFakeClock clock;
    const kit::Bytes answer(data + 2, data + size);
    for (int listen = 0; listen < 2; ++listen)
    {
        kit::FakeConnection line(clock.Clock());
        CKxProtocolMD md;
        md.Attach(&line);
        CKxNetObject sensor;
        CKxNetDeviceTQM dev;
        dev.SetBusAddress(address);
        sensor.LinkChild(&dev);
        if (listen)
        {
            // Spy mode only listens and never drops input: the bytes are there already.
            dev.SetHostMode(1);
            line.Feed(answer);
        }
        else
            line.SetResponder([&answer](const kit::Bytes&) { return answer; });
        if (code >= 2)
        {
            CKxNetMessageTQM msg;
            msg.Build(code, body, n < 36 ? n : 36, 1);
            msg.SetSource(sensor.GetID());
            msg.SetDestination(dev.GetID());
            dev.PushMessage(msg);
        }
        for (int i = 0; i < 3; ++i)
            dev.DeviceProc(nullptr, &md);
        CKxNetMessage m;
        while (sensor.PopMessage(m))
        {
        }
    }
    return 0;
}
