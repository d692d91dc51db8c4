/*
 * Stands between a site sensor and its property pane, passing reads and commands to the sensor and
 * its change notices to the pane. The constructor finds the sensor's class once, and questions
 * meant for another kind get a neutral answer. SetPropertyWnd keeps three things in step: the pane
 * pointer, the sensor's pointer back to this adapter, and whether the sensor's view is shown.
 */
#include "console/panes/SensorPaneAdapter.h"

#include "console/panes/PropertySensorWnd.h"
#include "core/base/KxLogger.h"
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"

#include <QPainter>

KX_BUILD_STAMP();

namespace {

// Without a painter or a picture the rectangle is left as it was.
void Stretch(QPainter* dc, const RECT& rect, const QImage& picture)
{
    if (!dc || picture.isNull())
        return;
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform);
    dc->drawImage(ToQRect(rect), picture);
    dc->restore();
}

} // namespace

// A cast that does not match leaves null, which later methods test. The sensor itself must not be
// null, since the plain getters use it unchecked.
CSensorPaneAdapter::CSensorPaneAdapter(CSensor* sensor)
    : m_pSensor(sensor)
    , m_pKxs(dynamic_cast<CSensorKXS*>(sensor))
    , m_pDc(dynamic_cast<CSensorDC*>(sensor))
    , m_pTqm(dynamic_cast<CSensorTQM*>(sensor))
{
}

CSensorPaneAdapter::~CSensorPaneAdapter()
{
    // The pane answers by calling SetPropertyWnd with null on this adapter, which hides the view
    // and clears m_pPane, so the sensor must still be alive here.
    if (m_pPane)
        m_pPane->SetSensor(nullptr);
    // Detaches only if the sensor still points here, leaving another registration alone.
    if (m_pSensor && m_pSensor->GetPropertyWnd() == this)
        m_pSensor->SetPropertyWnd(nullptr);
}

int CSensorPaneAdapter::GetKind() const
{
    return m_pSensor->GetKind();
}

int CSensorPaneAdapter::GetState() const
{
    return m_pSensor->GetState();
}

std::string CSensorPaneAdapter::GetName() const
{
    return m_pSensor->GetName();
}

COLORREF CSensorPaneAdapter::GetColor(BOOL blink) const
{
    return m_pSensor->GetColor(blink);
}

double CSensorPaneAdapter::GetX() const
{
    return m_pSensor->GetX();
}

double CSensorPaneAdapter::GetY() const
{
    return m_pSensor->GetY();
}

int CSensorPaneAdapter::GetImageCount() const
{
    return m_pSensor->GetImageCount();
}

CSensorSurface* CSensorPaneAdapter::GetView() const
{
    if (m_pKxs)
        return &m_pKxs->GetView();
    return m_pTqm ? &m_pTqm->GetView() : nullptr;
}

void CSensorPaneAdapter::DrawPicture(QPainter* dc, const RECT& rect)
{
    // A sensor's view paints its kept targets when read through its own class; one that
    // no pane shows (a trouble tile's copy) keeps no picture after.
    if (CSensorSurface* view = GetView()) {
        Stretch(dc, rect, view->GetBitmap());
        view->ReleaseUnshown();
    } else if (m_pDc) {
        if (const CKxMemoryDC* picture = m_pDc->GetTemplatePicture())
            Stretch(dc, rect, picture->GetBitmap());
    }
}

void CSensorPaneAdapter::SetPropertyWnd(CPropertySensorWnd* pane)
{
    // The pane shows the sensor's view while it holds the sensor.
    if (CSensorSurface* view = GetView(); view && (pane != nullptr) != (m_pPane != nullptr)) {
        if (pane)
            view->Show();
        else
            view->Hide();
    }
    m_pPane = pane;
    // The sensor gets the adapter, not the pane, so its notices arrive in UpdateSensorProperty.
    m_pSensor->SetPropertyWnd(pane ? this : nullptr);
}

void CSensorPaneAdapter::UpdateSensorProperty(CSensor*)
{
    // May lead straight back into SetPropertyWnd with the same pane, when the KXS pane refreshes
    // itself.
    if (m_pPane)
        m_pPane->OnSensorChanged();
}

bool CSensorPaneAdapter::IsOnline() const
{
    return m_pKxs ? m_pKxs->GetOnline() != 0 : true;
}

bool CSensorPaneAdapter::IsUploading() const
{
    return m_pKxs && m_pKxs->IsUploadInProgress();
}

int CSensorPaneAdapter::GetUploadProgress() const
{
    return m_pKxs ? m_pKxs->GetUploadProgress() : 0;
}

int CSensorPaneAdapter::GetOperationMode() const
{
    return m_pKxs ? m_pKxs->GetOperationMode() : 0;
}

bool CSensorPaneAdapter::GetHZSwitch(int zone) const
{
    return m_pKxs && m_pKxs->GetHZSwitch(zone);
}

void CSensorPaneAdapter::SwitchHZ(int zone, bool on)
{
    if (m_pKxs)
        m_pKxs->SwitchHZ(zone, on ? TRUE : FALSE);
}

int CSensorPaneAdapter::GetInputCount() const
{
    return m_pDc ? m_pDc->GetContacts().GetCount() : 0;
}

bool CSensorPaneAdapter::GetInputPosition(int input, double& x, double& y) const
{
    // The input count comes from the contacts but positions from the points: with 8 contacts and 6
    // points, inputs 6 and 7 return false and get no mark.
    if (!m_pDc || input < 0 || input >= m_pDc->GetPointCount())
        return false;
    const CKxDPoint& p = m_pDc->GetPoint(input);
    x = p.x;
    y = p.y;
    return true;
}

COLORREF CSensorPaneAdapter::GetInputColor(int input, BOOL blink) const
{
    if (!m_pDc)
        return 0;
    const CDirectInput* in = m_pDc->GetContacts().GetAt(input);
    // An input without a contact takes the colour of state 0.
    return CVisual::StateColor(in ? in->GetState() : 0, blink);
}
