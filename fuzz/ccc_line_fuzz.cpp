// Host-line requests on arbitrary bytes: the codec finds requests in the stream and
// the line answers them from its address table; a reply always echoes the address
// and carries one status bit, and only reset bits list a reset.
#include "core/base/KxLogCapture.h"
#include "devices/SocketMD.h"
#include "devices/tests/SiteFake.h"
#include "tests/kit/FakeConnection.h"

#include <cstddef>
#include <cstdint>

KX_BUILD_STAMP();

namespace {

// The line without its thread: owner and table only.
struct TableLine : CSocketCCC
{
    using CSocket::SetOwner;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    static kit::ScopedFakeClock* fake = new kit::ScopedFakeClock(); // never undone: the clock outlives exit
    static devtest::FakeSite* site = [] {
        auto* s = new devtest::FakeSite();
        for (int a = 0; a < 128; a += 3)
            s->AddSensor(a, a % 5 == 0 ? 1 : 5, "sensor %s %n");
        return s;
    }();
    static TableLine* line = [] {
        auto* l = new TableLine();
        l->SetOwner(site);
        l->FixAddressTable();
        return l;
    }();
    if (size < 1)
        return 0;
    kit::FakeConnection wire(fake->Clock());
    wire.FeedChunked(kit::Bytes(data + 1, data + size), 1 + (data[0] & 0x07), data[0] >> 4);
    CKxProtocolCCC ccc;
    ccc.Attach(&wire);
    for (int i = 0; i < 256 && wire.PendingInput() > 0; ++i) {
        BYTE* p = nullptr;
        int n = 0;
        if (!ccc.Read(&p, &n, 1000, 0) || n < 2 || !p)
            continue;
        BYTE reply[2] = {0, 0};
        const int before = site->queue.GetCount();
        if (line->OnTransactionCCC(p, reply)) {
            if (reply[0] != p[0] || (reply[1] & 0xFE) != 0x40 || (p[0] & 0x7F) % 3 != 0)
                __builtin_trap();
        } else if ((p[0] & 0x7F) % 3 == 0) {
            __builtin_trap();
        }
        const int listed = site->queue.GetCount() - before;
        if (listed != ((p[1] & 0x3F) && (p[0] & 0x7F) % 3 == 0 ? 1 : 0) && site->queue.GetCount() < 999)
            __builtin_trap();
        site->Drain();
    }
    return 0;
}
