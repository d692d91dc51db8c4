/*
 * Shows one selected sensor in a frame that holds three panes, one for each supported kind.
 * SelectSensor gives the sensor to the matching pane and empties the others; pane and sensor then
 * point at each other, so the link must be undone before either goes. Painting runs through an
 * off-screen picture: the pane's OnDraw draws into it and paintEvent copies it to the screen. In
 * the KXS pane, control also runs the other way, from a toggle click to the sensor and the event
 * queue.
 */
#include "console/panes/PropertySensorWnd.h"

#include "core/base/KxLogger.h"
#include "site/events/Event.h"

#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>

#include <cmath>

KX_BUILD_STAMP();

namespace {

QColor ButtonFace(const QWidget* w)
{
    return w->palette().color(QPalette::Button);
}

} // namespace

CPropertySensorWnd::CPropertySensorWnd()
{
    // Qt then skips erasing the background, which holds because paintEvent copies a picture as
    // large as the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

CPropertySensorWnd::~CPropertySensorWnd()
{
    if (m_pSensor)
        m_pSensor->SetPropertyWnd(nullptr);
    m_pSensor = nullptr;
}

BOOL CPropertySensorWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    setParent(parent);
    setGeometry(x, y, cx, cy);
    show();
    CKxLogger::Log(4, KX_INFO, this, "CPropertySensorWnd::Create", "Succeeded");
    return TRUE;
}

void CPropertySensorWnd::SetBlink(BOOL blink)
{
    m_bBlink = blink;
    if (isVisible())
        update();
}

// The old sensor is released before the new one is linked. The same sensor given again is not
// released, only told its pane once more, so the call also serves as a refresh.
void CPropertySensorWnd::SetSensor(IPaneSensor* sensor)
{
    if (m_pSensor && m_pSensor != sensor)
        m_pSensor->SetPropertyWnd(nullptr);
    m_pSensor = sensor;
    if (m_pSensor)
        m_pSensor->SetPropertyWnd(this);
    if (isVisible())
        update();
}

// A pane that does not override this asks for no repaint; the change appears at the next SetBlink.
void CPropertySensorWnd::OnSensorChanged() {}

QRect CPropertySensorWnd::Fit(const QRect& client, double aspect)
{
    const int cw = client.width();
    const int ch = client.height();
    // Written as a negation so that a NaN aspect is turned away along with zero and negative ones.
    if (cw <= 0 || ch <= 0 || !(aspect > 0))
        return QRect(client.topLeft(), QSize(0, 0));
    int w, h;
    // The height limits the result when the full-height width fits. A client of 200 by 100 with
    // aspect 1 gives 100 by 100 with a left margin of 50; a client of 100 by 200 takes the other
    // branch and gets its margin at the top.
    if (ch * aspect <= cw) {
        h = ch;
        w = static_cast<int>(std::lround(ch * aspect));
    } else {
        w = cw;
        h = static_cast<int>(std::lround(cw / aspect));
    }
    return QRect(client.left() + (cw - w) / 2, client.top() + (ch - h) / 2, w, h);
}

void CPropertySensorWnd::RecalcLayout(const QRect& client, QRect& out) const
{
    out = Fit(client, 1.0);
}

void CPropertySensorWnd::OnDraw(QPainter*) {}

void CPropertySensorWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dc.Create(width(), height(), 0);
    if (m_dc.GetPainter())
        m_dc.GetPainter()->fillRect(rect(), ButtonFace(this));
}

void CPropertySensorWnd::paintEvent(QPaintEvent*)
{
    CKxLogger::Log(12, KX_INFO, this, "CPropertySensorWnd::OnPaint", "Started...");
    // Repeats the resize work if the picture does not match the widget, since the copy below takes
    // the widget's full size.
    if (m_dc.GetWidth() != width() || m_dc.GetHeight() != height() || !m_dc.IsValid()) {
        m_dc.Create(width(), height(), 0);
        m_dc.GetPainter()->fillRect(rect(), ButtonFace(this));
    }
    // OnDraw runs only with a sensor set, which is why the overrides use m_pSensor without a test.
    if (m_pSensor && isVisible()) {
        QPainter* dc = m_dc.GetPainter();
        // Keeps pens, hints and the like set in OnDraw from carrying over to later drawing with
        // this painter.
        dc->save();
        OnDraw(dc);
        dc->restore();
    }
    QPainter screen(this);
    m_dc.BitBlt(&screen, 0, 0, width(), height(), 0, 0);
    CKxLogger::Log(12, KX_INFO, this, "CPropertySensorWnd::OnPaint", "Done");
}

// Zones count from 0 but are labelled from 1, so zone 0 reads H1. The icon is 26 pixels square, 4
// less than the button.
QIcon CPropertyKXSWnd::ZoneIcon(int zone, bool on)
{
    QPixmap pm(kButton - 4, kButton - 4);
    pm.fill(on ? QColor(0, 160, 0) : QColor(128, 128, 128));
    QPainter p(&pm);
    p.setPen(on ? Qt::white : Qt::black);
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("H%1").arg(zone + 1));
    return QIcon(pm);
}

BOOL CPropertyKXSWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    if (!CPropertySensorWnd::Create(parent, x, y, cx, cy))
        return FALSE;
    for (int z = 0; z < kZones; ++z) {
        m_icons[0][z] = ZoneIcon(z, false);
        m_icons[1][z] = ZoneIcon(z, true);
        // The pane is the parent, so Qt deletes the button with it.
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("hz%1").arg(kFirstId + z));
        // Centres the column of 150 pixels: with cy at 300 the buttons start at 75, 105, 135, 165
        // and 195.
        b->setGeometry(0, (cy - 5 * kButton) / 2 + z * kButton, kButton, kButton);
        b->setIconSize(QSize(kButton - 4, kButton - 4));
        b->setIcon(m_icons[0][z]);
        b->show();
        // clicked is not emitted by setChecked, unlike toggled, so ShowSwitches can set the
        // buttons without sending commands to the sensor.
        connect(b, &QToolButton::clicked, this, [this] { OnSwitchHZ(); });
        m_pButtons[z] = b;
    }
    return TRUE;
}

// Can run inside the base Create, before the buttons exist, hence the test of each pointer.
void CPropertyKXSWnd::resizeEvent(QResizeEvent* event)
{
    CPropertySensorWnd::resizeEvent(event);
    // The column stays centred on the pane's height.
    for (int z = 0; z < kZones; ++z)
        if (m_pButtons[z])
            m_pButtons[z]->move(0, (height() - kZones * kButton) / 2 + z * kButton);
}

// Makes the toggles mirror the sensor, or all off without one. It also takes back a click that was
// refused.
void CPropertyKXSWnd::ShowSwitches()
{
    for (int z = 0; z < kZones; ++z) {
        if (!m_pButtons[z])
            continue;
        const bool on = m_pSensor && m_pSensor->GetHZSwitch(z);
        m_pButtons[z]->setChecked(on);
        m_pButtons[z]->setIcon(m_icons[on ? 1 : 0][z]);
    }
}

void CPropertyKXSWnd::SetSensor(IPaneSensor* sensor)
{
    CPropertySensorWnd::SetSensor(sensor);
    ShowSwitches();
}

// Setting the same sensor again re-reads the toggles and asks for a repaint without detaching it.
void CPropertyKXSWnd::OnSensorChanged()
{
    SetSensor(m_pSensor);
}

// Adds the button column to the square: a client of 400 by 300 has aspect 330/300, so the pane is
// 330 by 300 and the picture beside the buttons 300 by 300. The test of h avoids a division by
// zero.
void CPropertyKXSWnd::RecalcLayout(const QRect& client, QRect& out) const
{
    const int h = client.height();
    out = h > 0 ? Fit(client, static_cast<double>(h + kButton) / h) : QRect(client.topLeft(), QSize(0, 0));
}

void CPropertyKXSWnd::OnDraw(QPainter* dc)
{
    if (width() > kButton)
        m_pSensor->DrawPicture(dc, RECT{kButton, 0, width(), height()});
}

void CPropertyKXSWnd::OnSwitchHZ()
{
    if (!m_pSensor)
        return;
    // Hiding zones masks detection: the supervisor confirms it first.
    if (m_pHost && !m_pHost->ConfirmSupervisor()) {
        // The click has already flipped its toggle, so the buttons are set back to what the sensor
        // holds.
        ShowSwitches();
        return;
    }
    // Without a queue the zones are still switched, and each change is logged as not listed.
    CEventQueue* queue = m_pSite ? m_pSite->GetEventQueue() : nullptr;
    const std::string name = m_pSensor->GetName();
    for (int z = 0; z < kZones; ++z) {
        const bool on = m_pButtons[z]->isChecked();
        m_pButtons[z]->setIcon(m_icons[on ? 1 : 0][z]);
        // Read before the switch, or the change could not be told afterwards. Every zone is sent,
        // but only a changed one is listed: with zones 1 and 3 on, a click on 2 makes five calls
        // and one record.
        const bool was = m_pSensor->GetHZSwitch(z);
        m_pSensor->SwitchHZ(z, on);
        if (was == on)
            continue;
        // Listed and stored like the other operator commands.
        if (!queue || !queue->Post(EVENT_SYSTEM_RESET, 0, 0, 0, 0xFFFFFF, "%s hidden zone %d %s", name.c_str(), z + 1,
                                   on ? "on" : "off"))
            CKxLogger::Log(0, KX_ERROR, this, "CPropertyKXSWnd::OnSwitchHZ", "%s hidden zone %d %s was not listed",
                           name.c_str(), z + 1, on ? "on" : "off");
    }
}

// Scales the template only on a new sensor or size, so a blink merely copies it and adds the
// marks.
void CPropertyDCWnd::StretchTemplate()
{
    // At least one pixel each way, so that there is a picture to paint on even when the pane has
    // no extent.
    m_template.Create(width() > 0 ? width() : 1, height() > 0 ? height() : 1, 0);
    m_template.GetPainter()->fillRect(QRect(0, 0, m_template.GetWidth(), m_template.GetHeight()), ButtonFace(this));
    if (m_pSensor)
        m_pSensor->DrawPicture(m_template.GetPainter(), RECT{0, 0, m_template.GetWidth(), m_template.GetHeight()});
}

void CPropertyDCWnd::SetSensor(IPaneSensor* sensor)
{
    CPropertySensorWnd::SetSensor(sensor);
    StretchTemplate();
}

void CPropertyDCWnd::resizeEvent(QResizeEvent* event)
{
    CPropertySensorWnd::resizeEvent(event);
    StretchTemplate();
}

void CPropertyDCWnd::OnDraw(QPainter* dc)
{
    // Copied first, as it wipes the marks of the previous blink phase.
    m_template.BitBlt(dc, 0, 0, width(), height(), 0, 0);
    const int n = m_pSensor->GetInputCount();
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0;
        if (!m_pSensor->GetInputPosition(i, x, y))
            continue;
        const QColor c = KxColor(m_pSensor->GetInputColor(i, m_bBlink));
        // Fractions become pixels: x of 0.5 in a width of 200 gives 100, and the mark covers
        // columns 97 to 102.
        const int cx = static_cast<int>(x * width());
        const int cy = static_cast<int>(y * height());
        dc->fillRect(QRect(cx - kMark / 2, cy - kMark / 2, kMark, kMark), c);
    }
}

void CPropertyTQMWnd::OnDraw(QPainter* dc)
{
    m_pSensor->DrawPicture(dc, RECT{0, 0, width(), height()});
}

CPropertySensorFrameWnd::CPropertySensorFrameWnd()
{
    setAutoFillBackground(true);
}

CPropertySensorFrameWnd::~CPropertySensorFrameWnd()
{
    // Children go with the frame; each detaches from its sensor.
    delete m_pKxs;
    delete m_pDc;
    delete m_pTqm;
}

BOOL CPropertySensorFrameWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    setParent(parent);
    setGeometry(x, y, cx, cy);
    m_pKxs = new CPropertyKXSWnd;
    m_pDc = new CPropertyDCWnd;
    m_pTqm = new CPropertyTQMWnd;
    // The casts give the list one element type, which three different pane classes would not.
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)}) {
        if (!pane->Create(this, 0, 0, cx, cy)) {
            CKxLogger::Log(0, KX_ERROR, this, "CPropertySensorFrameWnd::Create", "CWnd::Create failed");
            return FALSE;
        }
        // Each pane shows itself in its Create; it stays hidden from here until a sensor of its
        // kind is selected.
        pane->hide();
    }
    show();
    Layout();
    CKxLogger::Log(4, KX_INFO, this, "CPropertySensorFrameWnd::Create", "Succeeded");
    return TRUE;
}

// Reaches only panes that exist, so it has no effect before Create. The same goes for SetHost.
void CPropertySensorFrameWnd::SetSite(IPaneSite* site)
{
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)})
        if (pane)
            pane->SetSite(site);
}

void CPropertySensorFrameWnd::SetHost(IPaneHost* host)
{
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)})
        if (pane)
            pane->SetHost(host);
}

// Before Create the call is dropped and the selection is not remembered.
void CPropertySensorFrameWnd::SelectSensor(IPaneSensor* sensor)
{
    if (sensor == m_pSelected || !m_pKxs)
        return;
    m_pSelected = sensor;
    // -1 matches no kind, so a null sensor empties and hides all three panes, as does a sensor of
    // another kind.
    const int kind = sensor ? sensor->GetKind() : -1;
    CPropertySensorWnd* chosen = kind == IPaneSensor::KIND_KXS  ? static_cast<CPropertySensorWnd*>(m_pKxs)
                                 : kind == IPaneSensor::KIND_DC  ? static_cast<CPropertySensorWnd*>(m_pDc)
                                 : kind == IPaneSensor::KIND_TQM ? static_cast<CPropertySensorWnd*>(m_pTqm)
                                                                 : nullptr;
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)}) {
        pane->SetSensor(pane == chosen ? sensor : nullptr);
        pane->setVisible(pane == chosen);
    }
}

void CPropertySensorFrameWnd::UpdateInfo(BOOL blink)
{
    // The pane that holds the selected sensor; the sensor itself is not asked.
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)})
        if (pane && pane->GetSensor())
            pane->SetBlink(blink);
}

void CPropertySensorFrameWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

// Hidden panes are placed too, so one that is shown later already fits. In a frame of 400 by 300
// the KXS pane starts at x 35 and the two square ones at 50.
void CPropertySensorFrameWnd::Layout()
{
    for (CPropertySensorWnd* pane : {static_cast<CPropertySensorWnd*>(m_pKxs), static_cast<CPropertySensorWnd*>(m_pDc),
                                     static_cast<CPropertySensorWnd*>(m_pTqm)}) {
        if (!pane)
            continue;
        QRect r;
        pane->RecalcLayout(rect(), r);
        pane->setGeometry(r);
    }
}
