// Device reports of arbitrary values reach the sensors: KXS targets (any head, kind,
// angle, distance), hidden zones with any zone numbers, Doppler records with any count,
// TQM messages of any length. Each run checks the sensors and draws them and their views.
#include "core/base/KxLogCapture.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "video/model/VideoCameraPTZ.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Plays the input as a script against one KXS and one TQM sensor, built anew for each run. Reader
// hands out the bytes as typed values: first the KXS setup, then up to 200 steps, each opened by a
// byte that picks the report or command to send. Both sensors are then checked and drawn. No
// result is compared; the run only has to finish without a crash.
KX_BUILD_STAMP();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

class Site : public ISensorSite
{
public:
    CEventQueue* GetEventQueue() override { return &queue; }
    void SetModified() override {}
    CEventQueue queue{KX_EVENT_QUEUE_SIZE};
};

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    template <class T>
    T Get()
    {
        // Past the end the missing bytes stay zero: a double with three bytes left takes those
        // three and five zeros. n is capped so that m_pos never passes m_size, which keeps the
        // subtraction from wrapping.
        T v{};
        const size_t n = std::min(sizeof v, m_size - m_pos);
        std::memcpy(&v, m_data + m_pos, n);
        m_pos += n;
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    CKxLogCapture::Silence();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt reads the platform name while the application is constructed, so setenv has to come
    // first. The application is static because the painters in later runs need it alive.
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The site, camera and device are each declared before the sensor that gets their address, so
    // they are destroyed after it.
    Site site;
    CVideoCameraPTZ camera;
    CSensorKXS kxs;
    kxs.SetSensorArray(&site);
    kxs.SetCamera(&camera);
    CKxNetObject device;
    CSensorTQM tqm;
    tqm.SetSensorArray(&site);
    tqm.SetDevice(&device);
    Reader in(data, size);
    kxs.SetHeading(in.Get<double>());
    kxs.SetRange(in.Get<float>());
    const double tilts[10] = {};
    kxs.SetAiming(in.Get<uint8_t>() & 1, in.Get<float>(), tilts);
    kxs.SetPlacement(in.Get<uint8_t>() & 3, 0, 0, in.Get<float>(), in.Get<float>(), 0, 0);
    for (int steps = 0; in.More() && steps < 200; ++steps) {
        // Values 0 and 1 share a case, so targets get twice the share of any other step.
        switch (in.Get<uint8_t>() % 8) {
        case 0:
        case 1: {
            const int head = in.Get<uint8_t>();
            const int kind = in.Get<uint8_t>();
            const double angle = in.Get<double>();
            kxs.OnTarget(head, kind, angle, in.Get<double>());
            break;
        }
        case 2: {
            KXS_HZ_ARRAY zones;
            const int polygons = in.Get<uint8_t>() % 4;
            for (int p = 0; p < polygons; ++p) {
                KXS_HZ_POLYGON& pg = zones.AddEmptyRef();
                pg.nZone = in.Get<int32_t>();
                const int points = in.Get<uint8_t>() % 6;
                for (int i = 0; i < points; ++i) {
                    CKxDPoint pt(in.Get<float>(), in.Get<float>());
                    pg.Add(pt);
                }
            }
            // The flag index is brought into the range of KXS_ZONES, while nZone above may be any
            // 32-bit number, negative too.
            zones.nZoneFlags[in.Get<uint8_t>() % KXS_ZONES] = 1;
            if (in.Get<uint8_t>() & 1)
                kxs.OnGetHZ(zones);
            else
                kxs.OnSetHZ(zones);
            kxs.SwitchHZ(in.Get<int8_t>(), in.Get<uint8_t>() & 1);
            break;
        }
        case 3: {
            DOPLER_MASK m;
            m.tag = in.Get<uint8_t>();
            // The count comes from the input, not from the size of sector, so the two need not
            // agree.
            m.count = in.Get<uint8_t>();
            for (auto& s : m.sector) {
                s.first = in.Get<int16_t>();
                s.second = in.Get<int16_t>();
            }
            kxs.SetDoplerSectors(m);
            kxs.OnDoplerAlarm(in.Get<int32_t>(), in.Get<int32_t>());
            break;
        }
        case 4:
            kxs.OnConnection(in.Get<uint8_t>() & 1);
            kxs.OnPower(in.Get<uint8_t>() & 1);
            break;
        case 5: {
            CKxNetMessageTQM msg;
            BYTE bytes[16];
            const int n = in.Get<uint8_t>() % 16;
            for (int i = 0; i < n; ++i)
                bytes[i] = in.Get<uint8_t>();
            // The first byte goes to Build on its own and the rest as data: n of 5 gives four data
            // bytes. With n at 0 the message is pushed unbuilt.
            if (n > 0)
                msg.Build(bytes[0], bytes + 1, n - 1);
            msg.SetSource(device.GetID());
            msg.SetDestination(tqm.GetID());
            tqm.PushMessage(msg);
            break;
        }
        case 6:
            kxs.CmdReset(in.Get<uint8_t>() & 1);
            tqm.Reset();
            break;
        default:
            kxs.CheckState();
            tqm.CheckState();
            break;
        }
    }
    kxs.CheckState();
    tqm.CheckState();
    QImage img(160, 120, QImage::Format_RGB32);
    QPainter p(&img);
    kxs.OnUIMapDrawBackground(&p, 80, 60, 0.5);
    tqm.OnUIMapDrawBackground(&p, 80, 60, 0.5);
    p.end();
    (void)kxs.GetView().GetBitmap();
    double pan = 0;
    // Bytes are left for this only when the loop stopped at 200 steps; otherwise the value is 0.
    kxs.GetTargetCameraPosition(in.Get<uint8_t>(), 10, 10, &pan, nullptr, nullptr);
    return 0;
}
