/*
 * Keeps one tile for each sensor that is out of its normal state and paints it. Update, meant to
 * be called at regular ticks, compares the site's sensors with the list, adds and removes tiles,
 * and steps through the captured pictures. OnCaptureDone stores captures in a ring inside the
 * tile's item and restarts its timing. The list and m_index describe the same items and are kept
 * in step by OnItemAdd and OnItemRemove. Pictures are costly, so OnItemDraw builds a tile's
 * picture the first time it paints it, and captures arriving earlier wait in the item.
 */
#include "console/panes/TroubleListWnd.h"

#include "core/base/KxLogger.h"
#include "map/KxUIMapBackground.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

QPixmap OfflineIcon()
{
    // A broken link: two grey plugs apart, a red stroke between them.
    QPixmap icon(20, 20);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(64, 64, 64));
    p.drawRect(1, 7, 6, 6);
    p.drawRect(13, 7, 6, 6);
    p.setPen(QPen(QColor(255, 0, 0), 2));
    p.drawLine(6, 16, 14, 4);
    return icon;
}

CTroubleListWnd::CTroubleListWnd(plat::Clock* clock)
    : m_pClock(clock ? clock : &plat::GetClock())
{
}

CTroubleListWnd::~CTroubleListWnd()
{
    // The items are ours: freed here while the derived hooks still exist.
    RemoveAllItems();
}

int CTroubleListWnd::RingCapacity(int imageCount)
{
    // A count of 0 from the setup file would divide by zero in the ring.
    return std::clamp(imageCount, 1, TROUBLE_ITEM::kMaxFrames);
}

BOOL CTroubleListWnd::Create(QWidget* parent, int x, int y, int cx, int cy, const CKxUIMapBackground* background)
{
    m_offline = OfflineIcon();
    if (!CKxListWnd::Create(parent, x, y, cx, cy)) {
        CKxLogger::Log(0, KX_ERROR, this, "CTroubleListWnd::Create", "CKxListWnd::Create failed");
        return FALSE;
    }
    if (!SetItemSize(kTileWidth, kTileHeight)) {
        CKxLogger::Log(0, KX_ERROR, this, "CTroubleListWnd::Create", "SetItemSize failed");
        return FALSE;
    }
    if (!m_background.Create(kTileWidth, kTileHeight, kFill)) {
        CKxLogger::Log(0, KX_ERROR, this, "CTroubleListWnd::Create", "m_MemoryDC.Create failed");
        return FALSE;
    }
    // Doing without a map is not a failure. The map rectangle keeps its empty default, and
    // OnItemDraw then leaves out the cross.
    if (!background) {
        CKxLogger::Log(0, KX_ERROR, this, "CTroubleListWnd::Create", "pBackground is NULL");
        return TRUE;
    }
    // Right of the picture, above the bar; letterboxed to the map's aspect.
    const int left = kTileWidth - kTileHeight + kBar;
    // With a 245 x 125 tile and a 20 pixel bar, left is 140 and the area is 105 x 105. A 200 x 100
    // map has aspect 2, so 105 / 2 = 52.5 rounds to a height of 53 and the top margin is (105 -
    // 53) / 2 = 26. A map higher than wide takes the full height instead. A map without a size
    // leaves the whole area in use.
    const int areaW = kTileWidth - left;
    const int areaH = kTileHeight - kBar;
    const int bw = background->GetWidth();
    const int bh = background->GetHeight();
    int w = areaW, h = areaH;
    if (bw > 0 && bh > 0) {
        const double aspect = static_cast<double>(bw) / bh;
        if (areaW / aspect <= areaH) {
            h = static_cast<int>(std::lround(areaW / aspect));
        } else {
            w = static_cast<int>(std::lround(areaH * aspect));
        }
    }
    m_mapRect.left = left + (areaW - w) / 2;
    m_mapRect.top = (areaH - h) / 2;
    m_mapRect.right = m_mapRect.left + w;
    m_mapRect.bottom = m_mapRect.top + h;
    // The thumbnail is the same on each tile, so it is drawn once here and OnItemDraw copies it.
    background->Draw(m_background.GetPainter(), &m_mapRect);
    CKxLogger::Log(4, KX_INFO, this, "CTroubleListWnd::Create", "Succeeded");
    return TRUE;
}

TROUBLE_ITEM* CTroubleListWnd::FindItem(const IPaneSensor* sensor) const
{
    const auto it = m_index.find(sensor);
    return it == m_index.end() ? nullptr : it->second;
}

// Builds the picture once: the sensor's own drawing first, then the capture that was waiting,
// because the capture has to end up on top. The size is 105 * 4 / 3 = 140 by 105, which ends
// exactly where the map area starts. The waiting capture is moved out, so the item does not hold
// on to it afterwards.
void CTroubleListWnd::MakePicture(TROUBLE_ITEM* item)
{
    if (item->picture.IsValid())
        return;
    const int ph = kTileHeight - kBar;
    item->picture.Create(ph * 4 / 3, ph, kFill);
    const RECT r{0, 0, item->picture.GetWidth(), item->picture.GetHeight()};
    item->sensor->DrawPicture(item->picture.GetPainter(), r);
    if (auto capture = std::move(item->unmade))
        Stretch(item, std::move(capture));
}

// Draws a capture over the whole picture, or postpones it while there is no picture. A capture
// with an alpha channel cannot be postponed, since what lies below shows through: the picture is
// made at once, including an opaque capture already waiting, and this one is blended over it.
void CTroubleListWnd::Stretch(TROUBLE_ITEM* item, std::shared_ptr<const QImage> image)
{
    if (!image || image->isNull())
        return;
    if (!item->picture.IsValid()) {
        // An opaque capture covers all that came before it: only the last one is kept.
        if (!image->hasAlphaChannel()) {
            item->unmade = std::move(image);
            return;
        }
        MakePicture(item);
    }
    QPainter* dc = item->picture.GetPainter();
    if (!dc)
        return;
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, false);
    dc->drawImage(QRect(0, 0, item->picture.GetWidth(), item->picture.GetHeight()), *image);
    dc->restore();
}

void CTroubleListWnd::Update(BOOL blink)
{
    const int n = m_pSite ? m_pSite->GetSensorCount() : 0;
    const bool option = m_pSite && m_pSite->GetTroubleListOption();
    const int64_t now = m_pClock->MonotonicMs();
    BeginChanges();
    std::vector<void*> recovered;
    for (int i = 0; i < n; ++i) {
        IPaneSensor* sensor = m_pSite->GetSensor(i);
        if (!sensor)
            continue;
        // State 1 alone is enough for other kinds. A KXS sensor must also be online, not uploading
        // and not in operation mode 2, or it gets a tile in spite of its state.
        bool normal = sensor->GetState() == 1;
        if (normal && sensor->GetKind() == IPaneSensor::KIND_KXS)
            normal = sensor->IsOnline() && !sensor->IsUploading() && sensor->GetOperationMode() != 2;
        TROUBLE_ITEM* item = FindItem(sensor);
        if (normal) {
            if (item)
                recovered.push_back(item);
            continue;
        }
        if (!item) {
            auto* created = new TROUBLE_ITEM;
            // The sensor has to be set before AddItem, because OnItemAdd uses it as the key of the
            // index.
            created->sensor = sensor;
            if (!AddItem(created))
                delete created;
            continue;
        }
        // With the option on, the tile stays on its first capture. Otherwise one step is taken per
        // 1000 ms, however often Update is called. After a capture at 0 ms the steps at 1000 to
        // 5000 ms count hold down from 5 to 0, and the step at 6000 ms is the first to change the
        // picture.
        if (option || item->frameCount == 0 || now - item->lastChange < kCycleMs)
            continue;
        item->lastChange = now;
        if (item->hold > 0) {
            --item->hold;
            continue;
        }
        // The step after the newest frame leads to the oldest one when the ring is full, so the
        // frames then run in the order they were captured.
        item->shownIndex = (item->shownIndex + 1) % item->frameCount;
        if (const auto& frame = item->frames[item->shownIndex])
            Stretch(item, frame);
    }
    // In one go: thousands of sensors may come back in one pass.
    RemoveItems(recovered);
    EndChanges();
    m_bBlink = blink;
    update();
}

void CTroubleListWnd::OnCaptureDone(IPaneSensor* sensor, std::shared_ptr<const QImage> picture)
{
    if (!sensor || !picture)
        return;
    TROUBLE_ITEM* item = FindItem(sensor);
    if (!item)
        return; // the picture goes with the last reference
    const bool option = m_pSite && m_pSite->GetTroubleListOption();
    // With the option on, later captures still enter the ring but are not drawn. Stretch gets its
    // own reference here, as the pointer is moved into the ring below.
    if (!option || !item->firstCaptureDrawn) {
        item->firstCaptureDrawn = TRUE;
        Stretch(item, picture);
    }
    const int capacity = RingCapacity(sensor->GetImageCount());
    if (item->writeIndex >= capacity)
        item->writeIndex = 0; // the count changed since: restart the ring
    item->frames[item->writeIndex] = std::move(picture);
    item->shownIndex = item->writeIndex;
    if (item->frameCount < capacity)
        ++item->frameCount;
    // With a capacity of 3, five captures go to slots 0, 1, 2, 0, 1. Slot 2 then holds the oldest
    // and is overwritten next.
    item->writeIndex = (item->writeIndex + 1) % capacity;
    item->lastChange = m_pClock->MonotonicMs();
    item->hold = kHold;
}

void CTroubleListWnd::OnItemDraw(QPainter* dc, const RECT* tile, void* p, BOOL /*selected*/)
{
    auto* item = static_cast<TROUBLE_ITEM*>(p);
    if (!dc || !tile || !item || !item->sensor)
        return;
    CKxLogger::Log(12, KX_INFO, this, "CTroubleListWnd::OnItemDraw", "Started...");
    IPaneSensor* sensor = item->sensor;
    const QRect t = ToQRect(*tile);
    m_background.BitBlt(dc, t.left(), t.top(), t.width(), t.height(), 0, 0);
    MakePicture(item);
    item->picture.BitBlt(dc, t.left(), t.top(), item->picture.GetWidth(), item->picture.GetHeight(), 0, 0);

    // QRect::bottom() is the last row inside the rectangle, hence the + 1: for a tile at y 0 the
    // bar starts at 124 + 1 - 20 = 105.
    const QRect bar(t.left(), t.bottom() + 1 - kBar, t.width(), kBar);
    dc->fillRect(bar, KxColor(sensor->GetColor(m_bBlink)));

    // The dotted cross on the sensor's place.
    const QRect map = ToQRect(m_mapRect).translated(t.topLeft());
    if (map.width() > 0 && map.height() > 0) {
        dc->save();
        // The opaque background fills the gaps between the dots with the opposite colour, so the
        // cross stands out on light and dark maps alike.
        QPen pen(m_bBlink ? Qt::white : Qt::black, 1, Qt::DotLine);
        dc->setPen(pen);
        dc->setBackgroundMode(Qt::OpaqueMode);
        dc->setBackground(m_bBlink ? Qt::black : Qt::white);
        const int x = map.left() + static_cast<int>(map.width() * sensor->GetX());
        const int y = map.top() + static_cast<int>(map.height() * sensor->GetY());
        dc->drawLine(x, map.top(), x, map.top() + map.height() - 1);
        dc->drawLine(map.left(), y, map.left() + map.width() - 1, y);
        dc->restore();
    }

    // The text takes the colour of the other blink phase, so text and bar swap colours at each
    // blink. The text starts 20 pixels in, leaving room for the offline icon.
    const QColor textColor = KxColor(sensor->GetColor(!m_bBlink));
    const QRect textRect(bar.left() + kBar, bar.top(), bar.width() - kBar, bar.height());
    dc->setPen(textColor);
    dc->setBackgroundMode(Qt::TransparentMode);
    dc->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(sensor->GetName()));
    if (sensor->GetKind() == IPaneSensor::KIND_KXS) {
        const int state = sensor->GetState();
        if (state == 1 || state == 4 || state == 5) {
            if (!sensor->IsOnline() && !m_bBlink)
                dc->drawPixmap(t.left(), t.bottom() + 1 - m_offline.height(), m_offline);
            QString note;
            if (sensor->IsUploading())
                note = QStringLiteral("Upload %1%").arg(sensor->GetUploadProgress());
            else if (sensor->GetOperationMode() == 2)
                note = QStringLiteral("Adaptation");
            if (!note.isEmpty())
                dc->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, note);
        }
    }
    CKxLogger::Log(12, KX_INFO, this, "CTroubleListWnd::OnItemDraw", "Done");
}

void CTroubleListWnd::OnItemMove(void*, const RECT*, BOOL visible, BOOL)
{
    if (visible)
        update();
}

void CTroubleListWnd::OnItemAdd(void* p)
{
    auto* item = static_cast<TROUBLE_ITEM*>(p);
    m_index[item->sensor] = item;
}

// Frees an item that leaves the list, together with its references to captures. The index entry
// goes first, as its key is read from the item, and is erased only if it still points to this
// item.
void CTroubleListWnd::OnItemRemove(void* p)
{
    auto* item = static_cast<TROUBLE_ITEM*>(p);
    const auto it = m_index.find(item->sensor);
    if (it != m_index.end() && it->second == item)
        m_index.erase(it);
    delete item;
}

void CTroubleListWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        auto* item = static_cast<TROUBLE_ITEM*>(HitTest(event->position().toPoint()));
        if (item && item->sensor && m_pHost)
            m_pHost->ShowSensor(item->sensor);
    }
    CKxListWnd::mousePressEvent(event);
}
