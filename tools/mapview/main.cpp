// Draws the demo site's map in a whole-site and a zoom window, offscreen, with a mark
// for every device of the setup, and writes both pictures as PNG files: for a person to
// look at, and for the build's test that the map shows.
//
//   ovra_mapview [setup.kxs [output folder]]
#include "core/base/KxLogger.h"
#include "core/base/KxText.h"
#include "core/files/KxGroupFile.h"
#include "map/KxUIMapWholeWnd.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

// A device as a round mark with its name; yellow when selected, its blink phase a ring.
class DeviceMark : public CKxUIMapObject
{
public:
    DeviceMark(const CKxDPoint& at, std::string name) : m_at(at), m_name(std::move(name)) {}

    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override
    {
        const POINT p = wnd->MapToPixel(m_at);
        dc->save();
        dc->setRenderHint(QPainter::Antialiasing);
        dc->setPen(QPen(Qt::black, 1));
        dc->setBrush(active ? QColor(255, 220, 0) : QColor(220, 30, 30));
        dc->drawEllipse(QPoint(p.x, p.y), 5, 5);
        if (blink && active) {
            dc->setBrush(Qt::NoBrush);
            dc->setPen(QPen(QColor(255, 220, 0), 2));
            dc->drawEllipse(QPoint(p.x, p.y), 9, 9);
        }
        dc->setPen(Qt::black);
        dc->drawText(p.x + 8, p.y - 6, QString::fromStdString(m_name));
        dc->restore();
    }
    // A coverage of 40 real-world units, in the back buffer.
    void DrawBackground(CKxUIMapWnd* wnd, QPainter* dc) override
    {
        const POINT p = wnd->MapToPixel(m_at);
        const int r = static_cast<int>(40.0 * wnd->GetPixelsPerUnit());
        dc->save();
        dc->setRenderHint(QPainter::Antialiasing);
        dc->setPen(Qt::NoPen);
        dc->setBrush(QColor(60, 120, 255, 60));
        dc->drawEllipse(QPoint(p.x, p.y), r, r);
        dc->restore();
    }
    BOOL HitTest(CKxUIMapWnd*, const CKxDRect* rect) override { return rect->Contains(m_at); }

    const CKxDPoint& At() const { return m_at; }

private:
    CKxDPoint m_at;
    std::string m_name;
};

void Settle(CKxUIMapWnd& w)
{
    w.GetBackgroundThread().WaitForRendering(10000);
    QCoreApplication::sendPostedEvents(&w, kKxMapBackgroundEvent);
}

bool Save(QWidget& w, const std::string& path)
{
    if (!w.grab().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "ovra_mapview: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

// The map must show: neither the back buffer's green nor the empty map's dark red.
bool Shows(QWidget& w)
{
    const QImage g = w.grab().toImage();
    const QRgb c = g.pixel(g.width() / 2, g.height() / 2);
    return c != qRgb(0, 255, 0) && c != qRgb(127, 0, 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string setup = argc > 1 ? argv[1] : OVRA_MAPVIEW_SETUP;
    const std::string out = argc > 2 ? argv[2] : OVRA_MAPVIEW_OUTPUT;

    // As the site does: the reader measures metafile backgrounds too.
    OFNS::SetPictureMeasure(MeasureMapPicture);
    OFNS::CObjectFactory site;
    if (!site.Load(setup)) {
        std::fprintf(stderr, "ovra_mapview: cannot read %s\n", KxEscapedText(setup).c_str());
        return 1;
    }
    CKxGroupFile group;
    group.SetFileName(site.GetGroupFileName().c_str(), FALSE);
    CKxUIMapBackground background;
    if (!background.Load(site.GetBackgroundName().c_str(), &group, site.GetWorldWidth())) {
        std::fprintf(stderr, "ovra_mapview: no background \"%s\" in %s\n",
                     KxEscapedText(site.GetBackgroundName()).c_str(), KxEscapedText(site.GetGroupFileName()).c_str());
        return 1;
    }

    QWidget dialog;
    dialog.resize(1280, 480);
    CWholeAreaWnd whole;
    CKxUIMapZoomWnd zoom;
    whole.Create(&dialog, &background, 0, 0, 640, 480);
    zoom.Create(&dialog, &background, 640, 0, 640, 480);
    whole.LinkZoomWnd(&zoom);
    whole.SetShowHandler([&zoom](CKxUIMapObject* obj) { zoom.CenterOn(static_cast<DeviceMark*>(obj)->At()); });

    std::vector<std::unique_ptr<DeviceMark>> marks;
    const double mw = site.GetMapWidth() > 0 ? site.GetMapWidth() : 1000.0;
    const double mh = site.GetMapHeight() > 0 ? site.GetMapHeight() : 1000.0;
    for (int type = 0; type < OFNS::OF_TYPE_COUNT; ++type) {
        for (int i = 0; i < site.GetGroupCount(type); ++i) {
            const OFNS::COFDevice* d = site.GetObject(i, type);
            marks.push_back(std::make_unique<DeviceMark>(CKxDPoint(d->m_x / mw, d->m_y / mh), d->m_name));
            zoom.Link(marks.back().get());
        }
    }
    whole.show();
    zoom.show();
    dialog.show();
    zoom.SetZoom(3.0, nullptr);
    // The device nearest the middle of the map is selected; the zoom window follows it.
    DeviceMark* middle = nullptr;
    double best = 1e300;
    for (const auto& m : marks) {
        const double dx = m->At().x - 0.5;
        const double dy = m->At().y - 0.5;
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            middle = m.get();
        }
    }
    if (middle)
        whole.SetActiveObject(middle);
    whole.UpdateInfo(TRUE);
    zoom.UpdateInfo(TRUE);
    Settle(whole);
    Settle(zoom);

    const bool saved = Save(whole, out + "/mapview_whole.png") && Save(zoom, out + "/mapview_zoom.png");
    if (!saved)
        return 1;
    if (!Shows(whole) || !Shows(zoom)) {
        std::fprintf(stderr, "ovra_mapview: the map does not show\n");
        return 1;
    }
    std::printf("%zu devices on a %d x %d background\n", marks.size(), background.GetWidth(), background.GetHeight());
    return 0;
}
