// The small panel under the main video pane that steers the camera shown there:
// hold-to-move buttons (and the arrow and keypad keys), the steering lock, previous and
// next camera, a snapshot, iris, wiper and Doppler.
#pragma once

#include "platform/WinTypes.h"

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>

class CVideoBase;
class CVideoCamera;
class CVideoCameraPTZ;
class CVideoCaptureWnd;
class IVideoBaseSite;

// A button that reports both press and release, from the mouse or set by the panel for
// a key, to its parent before it changes state.
class CDynamicButton : public QPushButton
{
public:
    using Report = std::function<void(int id, bool pressed)>;
    CDynamicButton(int id, QWidget* parent, Report report);
    int GetId() const { return m_nId; }
    // The state change of a key: reported, then shown.
    void SetState(bool pressed);

private:
    int m_nId;
    Report m_Report;
};

class CCameraNavigateDlg : public QWidget
{
public:
    enum : int {
        IDC_LEFT = 1097, IDC_RIGHT = 1098, IDC_UP = 1107, IDC_DOWN = 1108, IDC_FAR = 1110, IDC_NEAR = 1109,
        IDC_LOCK_NAVIGATE = 1127, IDC_FOTO = 1125, IDC_PREV = 1093, IDC_NEXT = 1094, IDC_LOCK_VIDEO = 1128,
        IDC_IRIS = 1129, IDC_WIPER = 1130, IDC_DOPLER = 1131,
    };
    static constexpr int kButtonCount = 14;
    static constexpr int kImageCount = 17;
    static constexpr int kImageSide = 24;
    static constexpr double kMoveSpeed = 0.1;
    static constexpr double kMoveStep = 0.01;
    static constexpr COLORREF kFotoColor = 0x00FF0000; // RGB(0, 0, 255)

    CCameraNavigateDlg(CVideoBase* videoBase, IVideoBaseSite* site);
    ~CCameraNavigateDlg() override;

    // Negative cx or cy: TRUE at once (the panel stays as it is).
    BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    // frameX, frameY: the window frame metrics (negative: the style's).
    BOOL LayoutButtons(int frameX = -1, int frameY = -1);
    void SetVideoSource(CVideoCaptureWnd* window);
    // Every 250 ms: a pending lock is taken once the capture let go; checks follow the
    // camera (the day/night switch may have turned the iris).
    void UpdateInfo();
    void OnDynamicButton(int id, bool pressed);

    void OnButtonLockNavigate();
    void OnPrev();
    void OnNext();
    void OnLockVideo();
    void OnFoto();
    void OnIris();
    void OnWiper();
    void OnDopler();

    CDynamicButton* GetButton(int id) const;
    CVideoCaptureWnd* GetVideoSource() const { return m_pVideoWnd; }
    BOOL IsLocked() const { return m_bLocked; }
    BOOL IsLockPending() const { return m_bLockPending; }
    int GetImageIndex(int id) const;
    // The 17 button images side by side, each side x side, drawn here.
    static QImage MakeImageStrip(int side);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    CVideoCamera* Camera() const;
    CVideoCameraPTZ* PtzCamera() const;
    // TRUE when the key was the panel's own (consumed).
    bool HandleKey(QKeyEvent* event, bool down);
    void EnableMoves(bool on);
    void SetImage(int id, int image);
    void SyncChecks();
    // Every held axis gets its stop, so no camera turns on unattended.
    void StopHeldMoves();
    void Step(int direction);
    void OnFocusChanged(QWidget* now);

    CVideoBase* m_pVideoBase;
    IVideoBaseSite* m_pSite;
    CVideoCaptureWnd* m_pVideoWnd = nullptr;
    CVideoCamera* m_pCamera = nullptr; // the camera the held moves went to
    BOOL m_bLocked = FALSE;
    BOOL m_bLockPending = FALSE;
    BOOL m_bLastPan = FALSE;
    BOOL m_bLastTilt = FALSE;
    BOOL m_bLastZoom = FALSE;
    std::map<int, CDynamicButton*> m_Buttons;
    std::map<int, int> m_Images;
    QImage m_Images181[kImageCount];
    QMetaObject::Connection m_FocusConnection;
};
