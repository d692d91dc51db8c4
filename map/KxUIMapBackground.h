// The site map picture (a bitmap, or a placeable or enhanced metafile) and the worker
// that renders it at a map window's view into a surface of its own, away from the UI
// thread, and tells the window by a queued event when a rendering is ready.
#pragma once

#include "core/base/KxLink.h"
#include "core/base/KxSync.h"
#include "core/base/KxThread.h"
#include "core/gui/KxMemoryDC.h"
#include "core/gui/KxMetaPicture.h"

#include <QEvent>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class CKxGroupFile;
class CKxUIMapBackground;
class CKxUIMapBackgroundThread;
class QObject;
class QPainter;

// Pixel width and height of a picture file's bytes: any bitmap Qt reads, or a
// placeable or enhanced metafile. Fits the setup reader's picture-measure hook.
bool MeasureMapPicture(const std::vector<BYTE>& bytes, int& width, int& height);

class CKxUIMapBackground : public CKxLinkP<CKxUIMapBackground, CKxUIMapBackgroundThread, 0>
{
public:
    enum Kind { KIND_NONE = 0, KIND_BITMAP = 1, KIND_METAFILE = 2 };

    CKxUIMapBackground();
    ~CKxUIMapBackground() override;

    // A group-file member (or, when the name is no member, the file of that name), or
    // a plain file without a group file. Bitmap first, then metafile. Nothing on disk
    // is made or deleted. FALSE leaves nothing loaded.
    BOOL Load(const char* name, const CKxGroupFile* group, double worldWidth);
    // Why the last Load failed, for a log line; empty after a success.
    const std::string& GetLoadFault() const { return m_strFault; }
    // The picture stretched into rect (dark red and FALSE with nothing loaded).
    // Serialised: the drawing threads of both map windows and report pictures share it.
    BOOL Draw(QPainter* dc, const RECT* rect) const;

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetKind() const { return m_nKind; }
    double GetWorldWidth() const { return m_dWorldWidth; }

private:
    BOOL LoadBitmap(QImage&& image);
    BOOL LoadMetafile(const std::vector<BYTE>* bytes, const char* path);

    std::atomic<int> m_nWidth;
    std::atomic<int> m_nHeight;
    CKxMetaPicture m_Picture;
    CKxMemoryDC m_Bitmap;
    std::atomic<int> m_nKind;
    CKxCriticalSection m_Lock;
    double m_dWorldWidth;
    std::string m_strFault;
};

// Event type posted to the window when a rendering is ready.
inline constexpr QEvent::Type kKxMapBackgroundEvent = static_cast<QEvent::Type>(QEvent::User + 1);

class CKxUIMapBackgroundThread : public CKxThread, public CKxLinkP<CKxUIMapBackgroundThread, CKxUIMapBackground, 0>
{
public:
    using BackgroundLinks = CKxLinkP<CKxUIMapBackgroundThread, CKxUIMapBackground, 0>;

    CKxUIMapBackgroundThread();
    ~CKxUIMapBackgroundThread() override;

    // Starts rendering for the window; the window receives kKxMapBackgroundEvent.
    BOOL Create(QObject* wnd, CKxUIMapBackground* background);
    // Stops the thread (waiting) and forgets window, background and rectangles.
    void Destroy();
    // Asks for a rendering of the map rectangle in the client; requests that arrive
    // before the thread wakes collapse into one with the latest rectangles.
    BOOL InitDraw(const RECT* client, const RECT* map);
    // Copies the finished rendering to (0, 0) of dc, clipped to maxSize when given;
    // FALSE at once while a rendering is in progress.
    BOOL Draw(QPainter* dc, const QSize* maxSize = nullptr);

    CKxUIMapBackground* GetBackground();
    // A background that goes away unlinks itself here; this waits for a rendering that
    // may still be drawing it.
    int Unlink(BackgroundLinks::Partner* background) override;

    // Test hooks: requests and renderings so far, a wait until the latest request has
    // been rendered (for a real thread, on a condition, not a sleep), the rectangles of
    // the last rendering, and the surface lock.
    int GetRequestCount() const { return m_nRequests.load(); }
    int GetRenderCount() const { return m_nRenders.load(); }
    bool WaitForRendering(int timeoutMs);
    void GetLastRendered(RECT& client, RECT& map);
    std::timed_mutex& SurfaceLockForTest() { return m_BitmapLock; }

protected:
    unsigned ThreadProc() override;

private:
    void Render(const RECT& client, const RECT& map);

    CKxMemoryDC m_Surface;
    std::mutex m_RenderLock; // held while the background is drawn
    std::mutex m_ParamLock;
    std::timed_mutex m_BitmapLock;
    std::unique_ptr<CKxEvent> m_DrawEvent;
    RECT m_rcClient;
    RECT m_rcMap;
    std::atomic<QObject*> m_pWnd;
    bool m_created = false;

    RECT m_rcRendered; // size of the surface; thread only
    std::mutex m_DoneLock;
    std::condition_variable m_Done;
    std::atomic<int> m_nRequests{0}; // written under the parameter lock
    int m_nServed = 0;               // the request last rendered; under m_DoneLock
    std::atomic<int> m_nRenders{0};
    RECT m_lastClient;
    RECT m_lastMap;
};
