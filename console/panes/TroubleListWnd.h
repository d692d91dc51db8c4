// The trouble list: one tile per sensor that is not working normally, with the last
// alarm pictures of its camera, the map thumbnail with a blinking cross on the sensor,
// and a state bar in its colour.
#pragma once

#include "console/panes/PaneSensor.h"
#include "core/gui/KxListWnd.h"
#include "core/gui/KxMemoryDC.h"
#include "platform/Clock.h"

#include <QImage>
#include <QPixmap>

#include <memory>
#include <unordered_map>

class CKxUIMapBackground;

struct TROUBLE_ITEM
{
    static constexpr int kMaxFrames = 10;
    int type = 0; // 0: a sensor
    IPaneSensor* sensor = nullptr;
    // Made when the tile is first drawn: a list of thousands holds only the shown ones.
    CKxMemoryDC picture;
    // The capture to stretch over the sensor's picture when that is made.
    std::shared_ptr<const QImage> unmade;
    std::shared_ptr<const QImage> frames[kMaxFrames];
    int frameCount = 0;
    int writeIndex = 0;
    int shownIndex = 0;
    int64_t lastChange = 0; // monotonic ms
    int hold = 0;           // seconds the newest picture stays
    BOOL firstCaptureDrawn = FALSE;
};

class CTroubleListWnd : public CKxListWnd
{
public:
    static constexpr int kTileWidth = 245;
    static constexpr int kTileHeight = 125;
    static constexpr int kBar = 20;
    static constexpr COLORREF kFill = 0x7F7F7F;
    static constexpr int kHold = 5;
    static constexpr int64_t kCycleMs = 1000;

    explicit CTroubleListWnd(plat::Clock* clock = nullptr);
    ~CTroubleListWnd() override;

    void SetSensorArray(IPaneSite* site) { m_pSite = site; }
    void SetHost(IPaneHost* host) { m_pHost = host; }

    using CKxListWnd::Create;
    BOOL Create(QWidget* parent, int x, int y, int cx, int cy, const CKxUIMapBackground* background);
    void Update(BOOL blink);
    // Takes a captured picture of the sensor; one for a sensor that is not listed is
    // dropped (and so freed).
    void OnCaptureDone(IPaneSensor* sensor, std::shared_ptr<const QImage> picture);

    void OnItemDraw(QPainter* dc, const RECT* tile, void* item, BOOL selected) override;
    void OnItemMove(void* item, const RECT* tile, BOOL visible, BOOL selected) override;
    void OnItemAdd(void* item) override;
    void OnItemRemove(void* item) override;

    // A capacity of 1 to 10 from the sensor's image count.
    static int RingCapacity(int imageCount);
    // The sensor's tile, or none; no walk of the list.
    TROUBLE_ITEM* FindItem(const IPaneSensor* sensor) const;
    const RECT& GetMapRect() const { return m_mapRect; }
    BOOL GetBlink() const { return m_bBlink; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Stretch(TROUBLE_ITEM* item, std::shared_ptr<const QImage> image);
    void MakePicture(TROUBLE_ITEM* item);

    plat::Clock* m_pClock;
    IPaneSite* m_pSite = nullptr;
    IPaneHost* m_pHost = nullptr;
    CKxMemoryDC m_background;
    RECT m_mapRect{};
    QPixmap m_offline;
    BOOL m_bBlink = FALSE;
    std::unordered_map<const IPaneSensor*, TROUBLE_ITEM*> m_index; // the items by sensor
};

// The offline icon drawn in the bar of an offline KXS sensor.
QPixmap OfflineIcon();
