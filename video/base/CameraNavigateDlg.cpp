/*
 * Steers the camera of one video window from a panel of buttons and keys. Mouse presses and move
 * keys both end in OnDynamicButton, which turns them into pan, tilt or zoom commands and keeps a
 * flag per axis for a running move. Presses count only while the panel holds the camera's lock,
 * taken by OnButtonLockNavigate or, if the camera was busy, later by UpdateInfo. SetVideoSource
 * ends moves and lock before it takes another window. The other buttons act on the camera, the
 * event queue or the video base, and the icons are cut from a strip painted here.
 */
#include "video/base/CameraNavigateDlg.h"

#include "core/base/KxLogger.h"
#include "site/events/Event.h"
#include "video/base/VideoBase.h"
#include "video/base/VideoBaseSite.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/wnd/VideoWnd.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// The constructor builds one button from each row, Create resets the icons from the rows, and
// StopHeldMoves walks them to raise the move buttons.
struct BUTTON_DEF
{
    int id;
    const char* caption;
    int image; // the unchecked image of a check box
    bool checkable;
};

// The image numbers are cells of the strip painted by MakeImageStrip, so the two have to change
// together. The steering lock, the video lock and the iris swap to a second cell when checked (7
// to 6, 11 to 12, 13 to 14); wiper and Doppler keep the same cell in both states.
constexpr BUTTON_DEF kButtons[CCameraNavigateDlg::kButtonCount] = {
    {CCameraNavigateDlg::IDC_LEFT, "Left", 0, false},
    {CCameraNavigateDlg::IDC_RIGHT, "Right", 1, false},
    {CCameraNavigateDlg::IDC_UP, "Up", 2, false},
    {CCameraNavigateDlg::IDC_DOWN, "Down", 3, false},
    {CCameraNavigateDlg::IDC_FAR, "Far", 4, false},
    {CCameraNavigateDlg::IDC_NEAR, "Near", 5, false},
    {CCameraNavigateDlg::IDC_LOCK_NAVIGATE, "Lock", 7, true},
    {CCameraNavigateDlg::IDC_FOTO, "Foto", 8, false},
    {CCameraNavigateDlg::IDC_PREV, "Prev", 9, false},
    {CCameraNavigateDlg::IDC_NEXT, "Next", 10, false},
    {CCameraNavigateDlg::IDC_LOCK_VIDEO, "Lock", 11, true},
    {CCameraNavigateDlg::IDC_IRIS, "Iris", 13, true},
    {CCameraNavigateDlg::IDC_WIPER, "Wiper", 15, true},
    {CCameraNavigateDlg::IDC_DOPLER, "Dopler", 16, true},
};

// OnDynamicButton drops the reports of all other buttons, since those work through clicked, and
// StopHeldMoves raises just these six.
bool IsMove(int id)
{
    return id == CCameraNavigateDlg::IDC_LEFT || id == CCameraNavigateDlg::IDC_RIGHT ||
           id == CCameraNavigateDlg::IDC_UP || id == CCameraNavigateDlg::IDC_DOWN ||
           id == CCameraNavigateDlg::IDC_FAR || id == CCameraNavigateDlg::IDC_NEAR;
}

// ---- the image strip: simple glyphs in a unit square (0..1) ----

void Arrow(QPainter& p, double angleDeg)
{
    p.save();
    // The path is laid around the origin with its tip at x 0.32, so the turn happens about the
    // centre of the cell. With y growing downwards positive angles turn clockwise: -90 brings the
    // tip from the right to the top.
    p.translate(0.5, 0.5);
    p.rotate(angleDeg);
    QPainterPath path;
    path.moveTo(0.32, 0);
    path.lineTo(-0.08, -0.3);
    path.lineTo(-0.08, -0.12);
    path.lineTo(-0.32, -0.12);
    path.lineTo(-0.32, 0.12);
    path.lineTo(-0.08, 0.12);
    path.lineTo(-0.08, 0.3);
    path.closeSubpath();
    p.drawPath(path);
    p.restore();
}

void Magnifier(QPainter& p, bool plus)
{
    p.save();
    // Without a brush the lens stays a ring. The fill set by MakeImageStrip has the pen's colour
    // and would hide the bars inside.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.42, 0.42), 0.24, 0.24);
    p.drawLine(QPointF(0.6, 0.6), QPointF(0.85, 0.85));
    p.drawLine(QPointF(0.3, 0.42), QPointF(0.54, 0.42));
    if (plus)
        p.drawLine(QPointF(0.42, 0.3), QPointF(0.42, 0.54));
    p.restore();
}

// An open lock lifts the shackle by 0.14 and leaves out its right leg: the arc then ends at x
// 0.68, y 0.20, clear of the body, which starts at y 0.48.
void Padlock(QPainter& p, bool closed)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    const double shift = closed ? 0 : 0.14;
    shackle.moveTo(0.32, 0.48);
    shackle.lineTo(0.32, 0.34 - shift);
    shackle.arcTo(QRectF(0.32, 0.16 - shift, 0.36, 0.36), 180, -180);
    if (closed)
        shackle.lineTo(0.68, 0.48);
    p.drawPath(shackle);
    // Restoring before the body is drawn brings back the filled brush, so the body is solid while
    // the shackle is only a line.
    p.restore();
    p.drawRect(QRectF(0.24, 0.48, 0.52, 0.36));
}

void CameraGlyph(QPainter& p)
{
    p.drawRect(QRectF(0.14, 0.34, 0.72, 0.46));
    p.drawRect(QRectF(0.34, 0.24, 0.2, 0.1));
    p.save();
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.5, 0.57), 0.15, 0.15);
    p.restore();
}

void Skip(QPainter& p, bool next)
{
    p.save();
    // Mirrors x to 1 - x, so one set of points serves both directions: the tip at 0.62 moves to
    // 0.38 and the bar lands at 0.24 to 0.34.
    if (!next) {
        p.translate(1, 0);
        p.scale(-1, 1);
    }
    QPainterPath tri;
    tri.moveTo(0.22, 0.25);
    tri.lineTo(0.62, 0.5);
    tri.lineTo(0.22, 0.75);
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawRect(QRectF(0.66, 0.25, 0.1, 0.5));
    p.restore();
}

void Screen(QPainter& p, bool locked)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.12, 0.16, 0.76, 0.5));
    p.drawLine(QPointF(0.5, 0.66), QPointF(0.5, 0.8));
    p.drawLine(QPointF(0.3, 0.82), QPointF(0.7, 0.82));
    p.restore();
    if (locked) {
        p.save();
        // Shrinks the padlock's unit square to x 0.34 to 0.68 and y 0.20 to 0.62, which lies
        // inside the screen frame.
        p.translate(0.34, 0.2);
        p.scale(0.34, 0.42);
        Padlock(p, true);
        p.restore();
    }
}

void Sun(QPainter& p)
{
    p.drawEllipse(QPointF(0.5, 0.5), 0.16, 0.16);
    // Eight rays 45 degrees apart, from radius 0.24 to 0.36, leave a gap around the disc of radius
    // 0.16.
    for (int k = 0; k < 8; ++k) {
        const double a = k * M_PI / 4;
        p.drawLine(QPointF(0.5 + 0.24 * std::cos(a), 0.5 + 0.24 * std::sin(a)),
                   QPointF(0.5 + 0.36 * std::cos(a), 0.5 + 0.36 * std::sin(a)));
    }
}

void Moon(QPainter& p)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
    QPainterPath bite;
    bite.addEllipse(QPointF(0.64, 0.4), 0.26, 0.26);
    // Cutting out a disc shifted up and to the right leaves a crescent at the lower left.
    p.drawPath(disc.subtracted(bite));
}

void Wiper(QPainter& p)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
    // arc runs from 20 to 160 degrees. Its centre (0.5, 0.68) is also the foot of the arm below.
    p.drawArc(QRectF(0.12, 0.3, 0.76, 0.76), 20 * 16, 140 * 16);
    p.drawLine(QPointF(0.5, 0.68), QPointF(0.26, 0.3));
    p.restore();
}

void Radar(QPainter& p)
{
    p.drawEllipse(QPointF(0.2, 0.5), 0.07, 0.07);
    p.save();
    p.setBrush(Qt::NoBrush);
    for (int k = 1; k <= 3; ++k) {
        const double r = 0.18 * k;
        // Quarter circles of radius 0.18, 0.36 and 0.54 around the dot, from -45 to 45 degrees, so
        // the waves spread to the right.
        p.drawArc(QRectF(0.2 - r, 0.5 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    p.restore();
}

} // namespace

// ---------------------------------------------------------------------------- button

CDynamicButton::CDynamicButton(int id, QWidget* parent, Report report)
    : QPushButton(parent), m_nId(id), m_Report(std::move(report))
{
    // The report function may be empty; calling an empty std::function would throw, hence the test
    // before each call.
    connect(this, &QPushButton::pressed, this, [this] {
        if (m_Report)
            m_Report(m_nId, true);
    });
    connect(this, &QPushButton::released, this, [this] {
        if (m_Report)
            m_Report(m_nId, false);
    });
}

void CDynamicButton::SetState(bool pressed)
{
    if (m_Report)
        m_Report(m_nId, pressed);
    // setDown emits neither pressed nor released, so a key is reported once, by the call above,
    // and not again through the constructor's connections.
    setDown(pressed);
}

// ---------------------------------------------------------------------------- panel

QImage CCameraNavigateDlg::MakeImageStrip(int side)
{
    QImage strip(side * kImageCount, side, QImage::Format_RGB32);
    strip.fill(QColor(236, 236, 232));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < kImageCount; ++k) {
        p.save();
        // Maps the glyphs' unit square onto cell k. The pen scales along: width 0.07 becomes about
        // 1.7 pixels at side 24. The save and restore around each cell keep these transforms from
        // adding up.
        p.translate(k * side, 0);
        p.scale(side, side);
        QPen pen(QColor(40, 52, 70));
        pen.setWidthF(0.07);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(QColor(40, 52, 70));
        switch (k) {
            case 0: Arrow(p, 180); break;
            case 1: Arrow(p, 0); break;
            case 2: Arrow(p, -90); break;
            case 3: Arrow(p, 90); break;
            case 4: Magnifier(p, true); break;
            case 5: Magnifier(p, false); break;
            case 6: Padlock(p, true); break;
            case 7: Padlock(p, false); break;
            case 8: CameraGlyph(p); break;
            case 9: Skip(p, false); break;
            case 10: Skip(p, true); break;
            case 11: Screen(p, false); break;
            case 12: Screen(p, true); break;
            case 13: Sun(p); break;
            case 14: Moon(p); break;
            case 15: Wiper(p); break;
            default: Radar(p); break;
        }
        p.restore();
    }
    return strip;
}

CCameraNavigateDlg::CCameraNavigateDlg(CVideoBase* videoBase, IVideoBaseSite* site)
    : m_pVideoBase(videoBase), m_pSite(site)
{
    setFocusPolicy(Qt::StrongFocus);
    for (const BUTTON_DEF& def : kButtons) {
        auto* button = new CDynamicButton(def.id, this, [this](int id, bool pressed) { OnDynamicButton(id, pressed); });
        button->setToolTip(def.caption);
        button->setAccessibleName(def.caption);
        button->setCheckable(def.checkable);
        button->setAutoDefault(false);
        // Keys go to the button that has the focus, not to the panel. The filter lets HandleKey
        // see them before the button does.
        button->installEventFilter(this);
        m_Buttons[def.id] = button;
        m_Images[def.id] = def.image;
    }
    // clicked comes after the check state has changed, so the handlers can read isChecked.
    // setChecked does not emit it, which lets SyncChecks update the boxes without sending commands
    // back to the camera.
    connect(m_Buttons[IDC_LOCK_NAVIGATE], &QPushButton::clicked, this, [this] { OnButtonLockNavigate(); });
    connect(m_Buttons[IDC_FOTO], &QPushButton::clicked, this, [this] { OnFoto(); });
    connect(m_Buttons[IDC_PREV], &QPushButton::clicked, this, [this] { OnPrev(); });
    connect(m_Buttons[IDC_NEXT], &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_Buttons[IDC_LOCK_VIDEO], &QPushButton::clicked, this, [this] { OnLockVideo(); });
    connect(m_Buttons[IDC_IRIS], &QPushButton::clicked, this, [this] { OnIris(); });
    connect(m_Buttons[IDC_WIPER], &QPushButton::clicked, this, [this] { OnWiper(); });
    connect(m_Buttons[IDC_DOPLER], &QPushButton::clicked, this, [this] { OnDopler(); });
    // A held move stops when the focus leaves the panel.
    m_FocusConnection =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    // Has to come after the loop, because it uses the buttons without a null test. With no window
    // the moves, the steering lock, iris, wiper and Doppler all start disabled.
    SetVideoSource(nullptr);
}

CCameraNavigateDlg::~CCameraNavigateDlg()
{
    // The members are destroyed before the base class deletes the child buttons, and a focus
    // change at that point would still call into this object. The stop that follows goes through
    // m_pCamera, so a camera with a running move must still exist here.
    disconnect(m_FocusConnection);
    StopHeldMoves();
}

CDynamicButton* CCameraNavigateDlg::GetButton(int id) const
{
    const auto it = m_Buttons.find(id);
    return it == m_Buttons.end() ? nullptr : it->second;
}

int CCameraNavigateDlg::GetImageIndex(int id) const
{
    const auto it = m_Images.find(id);
    return it == m_Images.end() ? -1 : it->second;
}

// Records the index even while no images have been cut, as during the constructor; the icon then
// waits for Create, which goes over all buttons after LayoutButtons. An unknown button or an image
// outside 0 to 16 changes nothing.
void CCameraNavigateDlg::SetImage(int id, int image)
{
    CDynamicButton* button = GetButton(id);
    if (!button || image < 0 || image >= kImageCount)
        return;
    m_Images[id] = image;
    if (!m_Images181[image].isNull())
        button->setIcon(QIcon(QPixmap::fromImage(m_Images181[image])));
}

BOOL CCameraNavigateDlg::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    setParent(parent);
    if (cx < 0 || cy < 0)
        return TRUE;
    move(x, y);
    // Beyond the sign test cx and cy play no part: the size follows from the image side and the
    // frame. The images must be cut here before SetImage can turn them into icons.
    if (!LayoutButtons())
        return FALSE;
    for (const BUTTON_DEF& def : kButtons)
        SetImage(def.id, def.image);
    // setParent leaves a widget hidden, so it has to be shown again.
    show();
    setFocus(Qt::OtherFocusReason);
    return TRUE;
}

BOOL CCameraNavigateDlg::LayoutButtons(int frameX, int frameY)
{
    const QImage strip = MakeImageStrip(kImageSide);
    const int s = strip.height();
    if (s <= 0 || strip.width() < s * kImageCount)
        return FALSE;
    // copy gives each image pixels of its own, so they outlive the local strip.
    for (int k = 0; k < kImageCount; ++k)
        m_Images181[k] = strip.copy(k * s, 0, s, s);
    // Each negative value is replaced on its own, so a caller may give one metric and leave the
    // other to the style.
    if (frameX < 0 || frameY < 0) {
        const int f = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        frameX = frameX < 0 ? f : frameX;
        frameY = frameY < 0 ? f : frameY;
    }
    const int w = s + 4 * frameX;
    const int h = s + 4 * frameY;
    // With images of 24 and a frame of 2 a button is 32 x 32 and the panel 283 x 73: eight columns
    // with nine gaps of 3, two rows with three gaps of 3.
    setFixedSize(8 * w + 27, 2 * h + 9);
    auto col = [w](int k) { return 3 + k * (w + 3); };
    const int top = 3;
    // The bottom row sits under the top one by the button height.
    const int bottom = h + 6;
    // Left and Right sit halfway between the rows, forming a cross with Up and Down. For h = 32
    // they run from y 20 to 52, while the rows start at 3 and 38.
    const int midTop = (h + 9) / 2;
    const int midBottom = (3 * h + 9) / 2;
    auto place = [&](int id, int k, int y, int height) {
        GetButton(id)->setGeometry(col(k), y, w, height);
        GetButton(id)->setIconSize(QSize(s, s));
    };
    place(IDC_LEFT, 0, midTop, midBottom - midTop);
    place(IDC_RIGHT, 2, midTop, midBottom - midTop);
    place(IDC_UP, 1, top, h);
    place(IDC_DOWN, 1, bottom, h);
    place(IDC_NEAR, 3, top, h);
    place(IDC_FAR, 3, bottom, h);
    place(IDC_IRIS, 4, top, h);
    place(IDC_FOTO, 4, bottom, h);
    place(IDC_LOCK_NAVIGATE, 5, top, h);
    place(IDC_PREV, 5, bottom, h);
    place(IDC_LOCK_VIDEO, 6, top, h);
    place(IDC_NEXT, 6, bottom, h);
    place(IDC_WIPER, 7, top, h);
    place(IDC_DOPLER, 7, bottom, h);
    return TRUE;
}

// Asks the window on each call, so the result can differ from m_pCamera once the window has been
// given another camera.
CVideoCamera* CCameraNavigateDlg::Camera() const
{
    return m_pVideoWnd ? m_pVideoWnd->GetCamera() : nullptr;
}

// Null stands for no window, no camera or a camera of another type, so callers need only one test
// before they send PTZ commands.
CVideoCameraPTZ* CCameraNavigateDlg::PtzCamera() const
{
    CVideoCamera* camera = Camera();
    if (!camera || camera->GetType() != CVideoCamera::TYPE_PTZ)
        return nullptr;
    return dynamic_cast<CVideoCameraPTZ*>(camera);
}

// The stops go to m_pCamera, not to the camera the window shows now, so callers must run this
// before they replace m_pCamera. Flags and buttons are reset even when there is no camera to tell,
// and a second call in a row sends nothing.
void CCameraNavigateDlg::StopHeldMoves()
{
    const bool held = m_bLastPan || m_bLastTilt || m_bLastZoom;
    auto* ptz = held && m_pCamera && m_pCamera->GetType() == CVideoCamera::TYPE_PTZ
                    ? dynamic_cast<CVideoCameraPTZ*>(m_pCamera)
                    : nullptr;
    if (ptz) {
        if (m_bLastPan)
            ptz->CmdPan(0, CDevicePTZ::PTZ_PAN_STOP, kMoveStep);
        if (m_bLastTilt)
            ptz->CmdTilt(0, CDevicePTZ::PTZ_TILT_STOP, kMoveStep);
        if (m_bLastZoom)
            ptz->CmdZoom(0, CDevicePTZ::PTZ_ZOOM_STOP, kMoveStep);
    }
    m_bLastPan = m_bLastTilt = m_bLastZoom = FALSE;
    for (const BUTTON_DEF& def : kButtons)
        if (IsMove(def.id))
            GetButton(def.id)->setDown(false);
}

void CCameraNavigateDlg::OnFocusChanged(QWidget* now)
{
    if (!m_bLastPan && !m_bLastTilt && !m_bLastZoom)
        return;
    // Stepping between the panel's own buttons does not count as leaving. now is null when the
    // application itself loses the focus, and then the moves do stop.
    if (now == this || (now && isAncestorOf(now)))
        return;
    StopHeldMoves();
}

// Pan stays disabled while the camera's Doppler is on, even when steering is allowed; tilt and
// zoom depend on the argument alone.
void CCameraNavigateDlg::EnableMoves(bool on)
{
    CVideoCameraPTZ* ptz = PtzCamera();
    const bool dopler = ptz && ptz->GetDopler();
    if (!on)
        StopHeldMoves(); // a disabled button never reports its release
    GetButton(IDC_UP)->setEnabled(on);
    GetButton(IDC_DOWN)->setEnabled(on);
    GetButton(IDC_NEAR)->setEnabled(on);
    GetButton(IDC_FAR)->setEnabled(on);
    GetButton(IDC_DOPLER)->setEnabled(on);
    // With on false the moves have ended above. The stop here serves the other case, steering
    // enabled with the Doppler on and a pan still running, which a disabled Left or Right could
    // not end.
    if (!on || dopler) {
        if (m_bLastPan && m_pCamera)
            if (auto* cam = dynamic_cast<CVideoCameraPTZ*>(m_pCamera)) {
                cam->CmdPan(0, CDevicePTZ::PTZ_PAN_STOP, kMoveStep);
                m_bLastPan = FALSE;
            }
        GetButton(IDC_LEFT)->setDown(false);
        GetButton(IDC_RIGHT)->setDown(false);
    }
    GetButton(IDC_LEFT)->setEnabled(on && !dopler);
    GetButton(IDC_RIGHT)->setEnabled(on && !dopler);
}

// Takes the state from the camera, so changes made elsewhere show up on the panel. Without a PTZ
// camera the boxes are disabled and keep their last marks. Enabling the Doppler button is left to
// EnableMoves, as it also depends on the lock.
void CCameraNavigateDlg::SyncChecks()
{
    CVideoCameraPTZ* ptz = PtzCamera();
    GetButton(IDC_LOCK_NAVIGATE)->setEnabled(ptz != nullptr);
    GetButton(IDC_IRIS)->setEnabled(ptz != nullptr);
    GetButton(IDC_WIPER)->setEnabled(ptz != nullptr);
    if (!ptz)
        return;
    const bool night = !ptz->GetIrisDay();
    GetButton(IDC_IRIS)->setChecked(night);
    SetImage(IDC_IRIS, night ? 14 : 13);
    GetButton(IDC_WIPER)->setChecked(ptz->GetWiper() != FALSE);
    GetButton(IDC_DOPLER)->setChecked(ptz->GetDopler() != FALSE);
}

void CCameraNavigateDlg::SetVideoSource(CVideoCaptureWnd* window)
{
    // The order matters: the stops and the unlock are meant for the old camera, so both come
    // before m_pCamera is replaced. A lock is released only if this panel took it.
    StopHeldMoves();
    if (m_bLocked && m_pCamera) {
        m_pCamera->SetLock(FALSE);
        CKxLogger::Log(4, KX_INFO, this, "CCameraNavigateDlg::SetVideoSource", "Unlock video camera %016llX",
                       KxPtr(m_pCamera));
    }
    m_bLocked = FALSE;
    m_bLockPending = FALSE;
    m_pVideoWnd = window;
    m_pCamera = Camera();
    GetButton(IDC_LOCK_NAVIGATE)->setChecked(false);
    SetImage(IDC_LOCK_NAVIGATE, 7);
    SyncChecks();
    // A lock does not carry over to the new window; steering has to be requested again.
    EnableMoves(false);
}

void CCameraNavigateDlg::OnButtonLockNavigate()
{
    const char* fn = "CCameraNavigateDlg::OnButtonLockNavigate";
    const bool checked = GetButton(IDC_LOCK_NAVIGATE)->isChecked();
    SetImage(IDC_LOCK_NAVIGATE, checked ? 6 : 7);
    CKxLogger::Log(4, KX_INFO, this, fn, "%s is requested", checked ? "Lock" : "Unlock");
    // The camera of the window now; a camera bound to the window since is taken up.
    if (Camera() != m_pCamera && !m_bLocked) {
        // Skipped while a lock is held: if the window has gone from camera A to camera B, the
        // unlock below must still release A.
        StopHeldMoves();
        m_pCamera = Camera();
    }
    if (checked) {
        CVideoCameraPTZ* ptz = PtzCamera();
        if (!ptz) {
            CKxLogger::Log(4, KX_INFO, this, fn, "%016llX camera has no navigate capabilities", KxPtr(Camera()));
            EnableMoves(false);
            return;
        }
        if (m_bLocked)
            return;
        // The camera is already locked by someone else. The button stays checked and UpdateInfo
        // tries again on its later calls.
        if (ptz->GetLock()) {
            CKxLogger::Log(4, KX_INFO, this, fn, "Camera %016llX lock is pending", KxPtr(ptz));
            m_bLockPending = TRUE;
            EnableMoves(false);
            return;
        }
        // Here ptz equals m_pCamera, thanks to the update above. OnDynamicButton and the unlock
        // rely on m_pCamera being the locked camera.
        ptz->SetLock(TRUE);
        m_bLocked = TRUE;
        CKxLogger::Log(4, KX_INFO, this, fn, "Camera %016llX locked successefully", KxPtr(ptz));
        EnableMoves(true);
        return;
    }
    // Stops go out while the panel still holds the camera, before another user can lock it.
    StopHeldMoves();
    if (m_bLocked && m_pCamera) {
        m_pCamera->SetLock(FALSE);
        m_bLocked = FALSE;
        CKxLogger::Log(4, KX_INFO, this, fn, "Camera %016llX unlocked successefully", KxPtr(m_pCamera));
    } else {
        CKxLogger::Log(4, KX_INFO, this, fn, "Camera was not locked (it %s for lock)",
                       m_bLockPending ? "waits" : "doesn't wait");
    }
    m_bLockPending = FALSE;
    EnableMoves(false);
}

void CCameraNavigateDlg::UpdateInfo()
{
    if (m_bLockPending) {
        CVideoCameraPTZ* ptz = PtzCamera();
        if (!ptz) {
            m_bLockPending = FALSE;
        } else if (!ptz->GetLock()) {
            ptz->SetLock(TRUE);
            m_bLocked = TRUE;
            m_bLockPending = FALSE;
            // The window may have been given another camera since the request, so the one just
            // locked is recorded. Otherwise OnDynamicButton would refuse its moves and the unlock
            // would go to the wrong camera.
            m_pCamera = ptz;
            CKxLogger::Log(4, KX_INFO, this, "CCameraNavigateDlg::UpdateInfo", "Camera %016llX is locked",
                           KxPtr(ptz));
            EnableMoves(true);
        }
    }
    SyncChecks();
}

void CCameraNavigateDlg::OnDynamicButton(int id, bool pressed)
{
    const char* fn = "CCameraNavigateDlg::OnDynamicButton";
    if (id == 0 || !m_pVideoWnd || !IsMove(id))
        return;
    CVideoCamera* camera = Camera();
    if (!camera) {
        CKxLogger::Log(8, KX_INFO, this, fn, "%s", "video window has no camera");
        return;
    }
    CVideoCameraPTZ* ptz = PtzCamera();
    if (!ptz) {
        CKxLogger::Log(8, KX_INFO, this, fn, "Camera %016llX has no navigate capabilites", KxPtr(camera));
        return;
    }
    // Moves only go to the camera the panel holds; a stop always reaches it.
    if (pressed && (!m_bLocked || ptz != m_pCamera))
        return;
    // The switch picks the axis flag, the go and stop codes and the command. After the IsMove test
    // only Near is left for the default case.
    BOOL* last = nullptr;
    int go = 0, stop = 0;
    BOOL (CVideoCameraPTZ::*cmd)(double, int, double) = nullptr;
    switch (id) {
        case IDC_LEFT: last = &m_bLastPan; go = CDevicePTZ::PTZ_PAN_LEFT; stop = CDevicePTZ::PTZ_PAN_STOP; cmd = &CVideoCameraPTZ::CmdPan; break;
        case IDC_RIGHT: last = &m_bLastPan; go = CDevicePTZ::PTZ_PAN_RIGHT; stop = CDevicePTZ::PTZ_PAN_STOP; cmd = &CVideoCameraPTZ::CmdPan; break;
        case IDC_UP: last = &m_bLastTilt; go = CDevicePTZ::PTZ_TILT_UP; stop = CDevicePTZ::PTZ_TILT_STOP; cmd = &CVideoCameraPTZ::CmdTilt; break;
        case IDC_DOWN: last = &m_bLastTilt; go = CDevicePTZ::PTZ_TILT_DOWN; stop = CDevicePTZ::PTZ_TILT_STOP; cmd = &CVideoCameraPTZ::CmdTilt; break;
        case IDC_FAR: last = &m_bLastZoom; go = CDevicePTZ::PTZ_ZOOM_FAR; stop = CDevicePTZ::PTZ_ZOOM_STOP; cmd = &CVideoCameraPTZ::CmdZoom; break;
        default: last = &m_bLastZoom; go = CDevicePTZ::PTZ_ZOOM_NEAR; stop = CDevicePTZ::PTZ_ZOOM_STOP; cmd = &CVideoCameraPTZ::CmdZoom; break;
    }
    // Both directions of an axis share one flag. If Left is held and Right is pressed, the flag is
    // already TRUE and no command goes out; the first release of either sends the stop, and the
    // second finds FALSE and is dropped.
    if ((*last != FALSE) == pressed)
        return;
    if (pressed)
        (ptz->*cmd)(kMoveSpeed, go, kMoveStep);
    else
        (ptz->*cmd)(0, stop, kMoveStep);
    *last = pressed ? TRUE : FALSE;
}

bool CCameraNavigateDlg::HandleKey(QKeyEvent* event, bool down)
{
    int id = 0;
    switch (event->key()) {
        case Qt::Key_Left: id = IDC_LEFT; break;
        case Qt::Key_Up: id = IDC_UP; break;
        case Qt::Key_Right: id = IDC_RIGHT; break;
        case Qt::Key_Down: id = IDC_DOWN; break;
        // Plus and minus zoom only from the keypad. Those of the main block leave id at 0 and take
        // the path to the parent.
        case Qt::Key_Plus: id = event->modifiers() & Qt::KeypadModifier ? IDC_FAR : 0; break;
        case Qt::Key_Minus: id = event->modifiers() & Qt::KeypadModifier ? IDC_NEAR : 0; break;
        default: break;
    }
    if (id && m_bLocked) {
        // Auto-repeat comes as release and press pairs: the axis would stop and start.
        // A key moves only what its button may move; a held button still gets its release.
        CDynamicButton* button = GetButton(id);
        if (!event->isAutoRepeat() && button && (button->isEnabled() || (!down && button->isDown())))
            button->SetState(down);
        // Auto-repeats and keys of disabled buttons are consumed as well, so while the panel is
        // locked the arrows do not move the focus from button to button.
        return true;
    }
    // postEvent takes ownership and deletes the event after delivery, so it needs a copy on the
    // heap; the event passed in belongs to Qt.
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new QKeyEvent(event->type(), event->key(), event->modifiers(),
                                                          event->text(), event->isAutoRepeat()));
    const int key = event->key();
    // Enter, Escape and Space never close or click anything here.
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Space;
}

// Returning true ends the delivery, so a focused button does not get Space or Enter and cannot be
// clicked by them.
bool CCameraNavigateDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        if (HandleKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress))
            return true;
    return QWidget::eventFilter(watched, event);
}

// Serves the case where the panel itself has the focus; with the focus on a button, eventFilter
// sees the key first.
void CCameraNavigateDlg::keyPressEvent(QKeyEvent* event)
{
    if (!HandleKey(event, true))
        QWidget::keyPressEvent(event);
}

void CCameraNavigateDlg::keyReleaseEvent(QKeyEvent* event)
{
    if (!HandleKey(event, false))
        QWidget::keyReleaseEvent(event);
}

// Picks the neighbouring camera in the site's list, then takes the first capture board that has an
// input and a CVideoCaptureWnd for it. The switch itself is left to the video base. If no board
// fits, nothing changes.
void CCameraNavigateDlg::Step(int direction)
{
    CVideoCamera* camera = Camera();
    if (!camera || !m_pSite || !m_pVideoBase)
        return;
    const int count = m_pSite->GetCameraCount();
    if (count <= 0)
        return;
    int i = -1;
    for (int k = 0; k < count; ++k)
        if (m_pSite->GetCamera(k) == camera)
            i = k;
    // A camera missing from the list still lands on a valid index.
    const int next = (((i + direction) % count) + count) % count;
    // With 5 cameras a step back from 0 gives -1; -1 % 5 is still -1 in C++, and adding 5 before
    // the second modulo makes it 4. An unlisted camera counts as -1, so next gives 0 and previous
    // gives 3.
    CVideoCamera* target = m_pSite->GetCamera(next);
    if (!target)
        return;
    for (int b = 0; b < m_pSite->GetCaptureCount(); ++b) {
        CVideoCaptureDevice* board = m_pSite->GetCapture(b);
        const int input = board ? board->FindNearestInput(target->GetOutputPin(), -1) : -1;
        if (input < 0)
            continue;
        if (auto* window = dynamic_cast<CVideoCaptureWnd*>(board->GetSource(input))) {
            m_pVideoBase->SetControlledVideo(window);
            return;
        }
    }
}

void CCameraNavigateDlg::OnPrev()
{
    Step(-1);
}

void CCameraNavigateDlg::OnNext()
{
    Step(1);
}

void CCameraNavigateDlg::OnLockVideo()
{
    const bool checked = GetButton(IDC_LOCK_VIDEO)->isChecked();
    SetImage(IDC_LOCK_VIDEO, checked ? 12 : 11);
    // Previous and next are blocked along with the video lock, so the panel cannot ask for another
    // camera while the lock is on.
    GetButton(IDC_PREV)->setEnabled(!checked);
    GetButton(IDC_NEXT)->setEnabled(!checked);
    if (m_pVideoBase)
        m_pVideoBase->SetVideoLocked(checked ? TRUE : FALSE);
}

void CCameraNavigateDlg::OnFoto()
{
    CVideoCamera* camera = Camera();
    CEventQueue* queue = m_pSite ? m_pSite->GetEventQueue() : nullptr;
    if (!camera || !queue)
        return;
    // No picture is taken here: the request travels as an event that names the camera. The braces
    // zero the fields that are not set below.
    EVENT ev{};
    ev.kind = EVENT_MANUAL_CAPTURE;
    GetLocalFileTime(ev.time);
    ev.color = kFotoColor;
    SetEventText(ev, "manual capture");
    ev.object = camera;
    // A refused event is not tried again; the log entry is its only trace.
    if (!queue->Push(&ev))
        CKxLogger::Log(0, KX_WARNING, this, "CCameraNavigateDlg::OnFoto", "%s", "event queue full");
}

void CCameraNavigateDlg::OnIris()
{
    // Checked means night, the reverse of what SetIrisDay expects, so a checked box sends FALSE.
    const bool night = GetButton(IDC_IRIS)->isChecked();
    SetImage(IDC_IRIS, night ? 14 : 13);
    if (CVideoCameraPTZ* ptz = PtzCamera())
        ptz->SetIrisDay(night ? FALSE : TRUE);
}

void CCameraNavigateDlg::OnWiper()
{
    if (CVideoCameraPTZ* ptz = PtzCamera())
        ptz->SetWiper(GetButton(IDC_WIPER)->isChecked() ? 1 : 0);
}

void CCameraNavigateDlg::OnDopler()
{
    const bool on = GetButton(IDC_DOPLER)->isChecked();
    if (CVideoCameraPTZ* ptz = PtzCamera())
        ptz->SetDopler(on ? 1 : 0);
    // Left and Right need the lock held, its button checked and the Doppler off. Tilt and zoom are
    // not touched.
    const bool steer = m_bLocked && GetButton(IDC_LOCK_NAVIGATE)->isChecked();
    // A running pan is stopped before Left and Right are disabled, since the panel should not wait
    // for a release from a disabled button.
    if (on && m_bLastPan && m_pCamera)
        if (auto* cam = dynamic_cast<CVideoCameraPTZ*>(m_pCamera)) {
            cam->CmdPan(0, CDevicePTZ::PTZ_PAN_STOP, kMoveStep);
            m_bLastPan = FALSE;
        }
    GetButton(IDC_LEFT)->setEnabled(steer && !on);
    GetButton(IDC_RIGHT)->setEnabled(steer && !on);
}
