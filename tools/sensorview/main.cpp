// Draws the demo site's sensors as the console shows them: every KXS sensor with its
// coverage border, hidden zones (zone 1 on, zone 2 off), Doppler sectors and a few
// targets, the TQM fence with an alarm, the gate's contacts, on a whole-site and a zoom
// window, and each sensor's own view. Writes the pictures as PNG files: for a person
// to look at, and for the build's test that the sensors show.
//
//   ovra_sensorview [setup.kxs [output folder]]
#include "core/base/KxLogger.h"
#include "core/base/KxText.h"
#include "core/files/KxGroupFile.h"
#include "devices/DeviceIO.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "map/KxUIMapWholeWnd.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "site/sensors/Zone.h"
#include "video/model/VideoCameraPTZ.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

// Holds plain pointers in the order the sensors are placed and owns none of them; the unique_ptr
// vectors in main do. It is declared before those vectors, so it is destroyed after the sensors
// that were given its address.
class Site : public ISensorSite, public ISensorList
{
public:
    CEventQueue* GetEventQueue() override { return &events; }
    void SetModified() override {}
    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    // No range check: i must lie between 0 and GetSensorCount() - 1.
    CSensor* GetSensor(int i) const override { return sensors[static_cast<size_t>(i)]; }

    CEventQueue events{KX_EVENT_QUEUE_SIZE};
    std::vector<CSensor*> sensors;
};

// Two hidden zones in front of a sensor (units of its range): zone 1 switched on,
// zone 2 off.
KXS_HZ_ARRAY DemoZones()
{
    KXS_HZ_ARRAY zones;
    const struct
    {
        int zone;
        double a0, a1, r0, r1;
    } parts[] = {{1, 60, 80, 0.3, 0.7}, {2, 110, 130, 0.2, 0.6}};
    // Each part is a ring segment between two angles in degrees and two radii. Its corners are
    // added in order round the outline, inner and outer at a0, then outer and inner at a1, so the
    // edges do not cross. For angle 60 and radius 0.3 the first corner is about (0.15, -0.26).
    for (const auto& p : parts) {
        KXS_HZ_POLYGON& pg = zones.AddEmptyRef();
        pg.nZone = p.zone;
        const double k = 3.141592653589793 / 180.0;
        // y grows downwards in the zones' own plane, as the device stores them.
        CKxDPoint pts[] = {{p.r0 * std::cos(p.a0 * k), -p.r0 * std::sin(p.a0 * k)},
                           {p.r1 * std::cos(p.a0 * k), -p.r1 * std::sin(p.a0 * k)},
                           {p.r1 * std::cos(p.a1 * k), -p.r1 * std::sin(p.a1 * k)},
                           {p.r0 * std::cos(p.a1 * k), -p.r0 * std::sin(p.a1 * k)}};
        for (auto& pt : pts)
            pg.Add(pt);
    }
    // The index is the zone number given to nZone above, not the position of the polygon in the
    // array.
    zones.nZoneFlags[1] = 1;
    return zones;
}

// No event loop runs in this program, so an event posted by the rendering thread would stay in the
// queue. Waiting for the thread and then delivering the window's background event by hand lets the
// window take the finished background before it is grabbed.
void Settle(CKxUIMapWnd& w)
{
    w.GetBackgroundThread().WaitForRendering(10000);
    QCoreApplication::sendPostedEvents(&w, kKxMapBackgroundEvent);
}

bool Save(const QImage& img, const std::string& path)
{
    if (!img.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "ovra_sensorview: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

// Counts exact matches only, alpha included. Pixels blended by antialiasing or by a translucent
// fill have another value and do not count.
int Count(const QImage& img, QRgb c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == c;
    return n;
}

// A COLORREF keeps red in its lowest byte while a QRgb keeps blue there, so the channels are taken
// apart and put together again: 0x0000FF becomes pure red.
QRgb Rgb(COLORREF c)
{
    return qRgb(RedOf(c), GreenOf(c), BlueOf(c));
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin while this object is constructed, so the variable has to be set
    // before it. The 0 passed to setenv keeps a platform that the user has already chosen.
    QApplication app(argc, argv);
    const std::string setup = argc > 1 ? argv[1] : OVRA_SENSORVIEW_SETUP;
    const std::string out = argc > 2 ? argv[2] : OVRA_SENSORVIEW_OUTPUT;

    // Installed before Load, so that the measuring function is in place while the setup is read.
    OFNS::SetPictureMeasure(MeasureMapPicture);
    OFNS::CObjectFactory file;
    if (!file.Load(setup)) {
        std::fprintf(stderr, "ovra_sensorview: cannot read %s\n", KxEscapedText(setup).c_str());
        return 1;
    }
    CKxGroupFile group;
    group.SetFileName(file.GetGroupFileName().c_str(), FALSE);
    CKxUIMapBackground background;
    if (!background.Load(file.GetBackgroundName().c_str(), &group, file.GetWorldWidth())) {
        std::fprintf(stderr, "ovra_sensorview: no background \"%s\"\n",
                     KxEscapedText(file.GetBackgroundName()).c_str());
        return 1;
    }
    // A setup without a map size gets 1000, which also keeps the divisions in place() away from
    // zero. Positions become fractions of the map: 250 on a map 1000 wide gives 0.25.
    const double mw = file.GetMapWidth() > 0 ? file.GetMapWidth() : 1000.0;
    const double mh = file.GetMapHeight() > 0 ? file.GetMapHeight() : 1000.0;

    // The site as the sensor array builds it, with the devices played by hand.
    Site site;
    // These vectors own the sensors and devices. Moving a unique_ptr into them does not move the
    // object, so the raw pointers already handed out stay valid.
    std::vector<std::unique_ptr<CSensorKXS>> kxs;
    std::vector<std::unique_ptr<CSensorTQM>> tqm;
    std::vector<std::unique_ptr<CKxNetObject>> tqmDevices;
    std::vector<std::unique_ptr<CSensorDC>> dc;
    CVideoCameraPTZ dopplerCamera;
    CDeviceDI contacts;
    contacts.CreateInputs(16);
    auto place = [&](CSensor& s, const OFNS::COFDevice& d) {
        s.SetName(d.m_name);
        s.SetPosition(d.m_x / mw, d.m_y / mh);
        // Taken before push_back, so the index equals the sensor's place in site.sensors.
        // Numbering runs on across the kinds: with three KXS sensors, the first TQM sensor gets 3.
        s.SetSensorIndex(static_cast<int>(site.sensors.size()));
        s.SetZoneIndex(0);
        s.SetSensorArray(&site);
        site.sensors.push_back(&s);
    };
    for (int i = 0; i < file.GetGroupCount(OFNS::OF_TYPE_KXS); ++i) {
        // The cast is unchecked and relies on a group holding only devices of its own type.
        auto* d = static_cast<OFNS::COFDeviceKXS*>(file.GetObject(i, OFNS::OF_TYPE_KXS));
        auto s = std::make_unique<CSensorKXS>();
        place(*s, *d);
        s->SetRange(d->m_range);
        s->SetHeading(d->m_heading);
        s->SetBorder(d->m_border);
        s->OnGetHZ(DemoZones());
        // Targets across the coverage, the first sensor also a wide one and a Doppler alarm.
        s->OnTarget(0, 0, 30, 0.6);
        s->OnTarget(0, 0, 95, 0.8);
        s->OnTarget(1, 0, 150, 0.35);
        if (i == 0) {
            const double tilts[10] = {};
            s->SetAiming(FALSE, 0, tilts);
            s->SetCamera(&dopplerCamera);
            s->OnTarget(0, CSensorKXS::TARGET_WIDE, 120, 0.5);
            s->OnDoplerAlarm(1, 45);
            DOPLER_MASK m;
            m.tag = 1;
            // Must equal the number of sector entries filled in below.
            m.count = 2;
            m.sector[0] = {10, 40};
            m.sector[1] = {140, 170};
            s->SetDoplerSectors(m);
        }
        // Runs after all targets, alarms and sectors are in, so the state takes account of every
        // one of them.
        s->CheckState();
        kxs.push_back(std::move(s));
    }
    for (int i = 0; i < file.GetGroupCount(OFNS::OF_TYPE_TQM); ++i) {
        auto* d = static_cast<OFNS::COFDeviceTQM*>(file.GetObject(i, OFNS::OF_TYPE_TQM));
        auto s = std::make_unique<CSensorTQM>();
        place(*s, *d);
        s->SetRange(d->m_range);
        s->SetDirection(d->m_direction);
        auto device = std::make_unique<CKxNetObject>();
        // The device is attached before it sends, since the detection travels from it to its
        // parent. The sensor receives only a raw pointer, which is why the device is stored in
        // tqmDevices afterwards.
        s->SetDevice(device.get());
        CKxNetMessageTQM alarm;
        alarm.BuildEvtDetection(0.4);
        alarm.SetSource(device->GetID());
        alarm.SetDestination(s->GetID());
        device->SendMessageToParent(alarm);
        s->CheckState();
        tqm.push_back(std::move(s));
        tqmDevices.push_back(std::move(device));
    }
    // The next free input. Each sensor takes two in a row, the first one 0 and 1, the second one 2
    // and 3, so the 16 inputs serve eight sensors.
    int pin = 0;
    for (int i = 0; i < file.GetGroupCount(OFNS::OF_TYPE_DRY_CONTACTS); ++i) {
        auto* d = static_cast<OFNS::COFDeviceDryContacts*>(file.GetObject(i, OFNS::OF_TYPE_DRY_CONTACTS));
        auto s = std::make_unique<CSensorDC>();
        place(*s, *d);
        // The setup holds the zoom as a percentage and the sensor is given a fraction: 50 becomes
        // 0.5.
        s->SetCameraPosition(d->m_pan, d->m_tilt, d->m_zoom * 0.01);
        for (int c = 0; c < 2; ++c)
            s->GetContacts().Add(&contacts, pin + c, 0);
        contacts.SetBit(pin, 0);
        contacts.SetBit(pin + 1, 1); // the second contact is open
        pin += 2;
        s->CheckState();
        dc.push_back(std::move(s));
    }
    CZone zone;
    zone.SetSensorArray(&site);
    // Built only now because it works from the site's list, which has to be complete; 0 is the
    // zone index that place() gave to every sensor.
    zone.Build(site, 0);
    zone.UpdateState();

    QWidget dialog;
    dialog.resize(1280, 480);
    CWholeAreaWnd whole;
    CKxUIMapZoomWnd zoomWnd;
    whole.Create(&dialog, &background, 0, 0, 640, 480);
    zoomWnd.Create(&dialog, &background, 640, 0, 640, 480);
    whole.LinkZoomWnd(&zoomWnd);
    for (CSensor* s : site.sensors) {
        whole.Link(s);
        zoomWnd.Link(s);
    }
    whole.show();
    zoomWnd.show();
    dialog.show();
    // Without a KXS sensor nothing is selected and the zoom window keeps its initial view.
    if (!kxs.empty()) {
        zoomWnd.SetZoom(2.5, nullptr);
        zoomWnd.CenterOn(kxs.front()->GetPosition());
        whole.SetActiveObject(kxs.front().get());
    }
    // The order matters up to the grabs: update both windows, let their backgrounds finish, then
    // take the pictures.
    whole.UpdateInfo(FALSE);
    zoomWnd.UpdateInfo(FALSE);
    Settle(whole);
    Settle(zoomWnd);

    const QImage wholePicture = whole.grab().toImage();
    const QImage zoomPicture = zoomWnd.grab().toImage();
    // The && chain stops at the first failed write, so later pictures are not attempted. A
    // sensor's name goes into its file name as it stands.
    bool ok = Save(wholePicture, out + "/sensorview_whole.png") && Save(zoomPicture, out + "/sensorview_zoom.png");
    for (auto& s : kxs)
        ok = ok && Save(s->GetView().GetBitmap(), out + "/sensorview_kxs_" + s->GetName() + ".png");
    for (auto& s : tqm)
        ok = ok && Save(s->GetView().GetBitmap(), out + "/sensorview_tqm_" + s->GetName() + ".png");
    if (!ok)
        return 1;

    // The pictures must show the coverage borders, a switched-on hidden zone, the TQM
    // line and the alarm colour of the targets.
    const int border = Count(zoomPicture, Rgb(kxsdraw::kBorderColour));
    const int hidden = Count(zoomPicture, Rgb(kxsdraw::ZoneColour(1)));
    // Red and green 0xAF with no blue. It is counted in the whole-site picture, because the zoom
    // window is centred on the first KXS sensor and may not include the fence.
    const int line = Count(wholePicture, Rgb(0x00AFAF));
    const int alarm = Count(zoomPicture, Rgb(0x0000FF));
    std::printf("%zu KXS, %zu TQM, %zu dry-contact sensors; zone state %d; pixels: border %d, hidden zone %d, "
                "line and border %d, alarm %d\n",
                kxs.size(), tqm.size(), dc.size(), zone.GetState(), border, hidden, line, alarm);
    // Each kind is checked only if the setup has it: without TQM sensors a line count of 0 is
    // accepted. Dry-contact sensors are printed but not checked.
    if ((!kxs.empty() && (border == 0 || hidden == 0 || alarm == 0)) || (!tqm.empty() && line == 0)) {
        std::fprintf(stderr, "ovra_sensorview: the sensors do not show\n");
        return 1;
    }
    // Undoes the Link calls above while both the sensors and the windows still exist.
    for (CSensor* s : site.sensors) {
        whole.Unlink(s);
        zoomWnd.Unlink(s);
    }
    return 0;
}
