// The video devices of the site's routing graph: the pin-holding base, cameras and
// capture boards (the matrix has its own header).
#pragma once

#include "video/model/VideoPin.h"
#include "video/model/VideoSiteLinks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKxImageDIB;
class CVideoCaptureSource;

class CVideoDevice
{
public:
    CVideoDevice() = default;
    CVideoDevice(const CVideoDevice&) = delete;
    CVideoDevice& operator=(const CVideoDevice&) = delete;
    virtual ~CVideoDevice();

    // Replaces every pin (cables to the old ones are unplugged).
    virtual void CreatePins(int inputs, int outputs);
    virtual void DeletePins();
    // TRUE when the device joins that input to that output now (FALSE for a device that
    // does not switch).
    virtual BOOL IsSwitched(int input, int output);

    int GetInputCount() const { return m_nInputs; }
    int GetOutputCount() const { return m_nOutputs; }
    CVideoPin* GetInput(int index) const;
    CVideoPin* GetOutput(int index) const;

    IVideoSite* GetSite() const { return m_pSite; }
    void SetSite(IVideoSite* site) { m_pSite = site; }

private:
    friend class CVideoPin;

    std::unique_ptr<CVideoPin[]> m_pInputs;
    std::unique_ptr<CVideoPin[]> m_pOutputs;
    int m_nInputs = 0;
    int m_nOutputs = 0;
    IVideoSite* m_pSite = nullptr;
    // Search scratch for GetDistance.
    mutable uint64_t m_nVisit = 0;
};

class CVideoCamera : public CVideoDevice
{
public:
    enum : int { TYPE_PTZ = 1, TYPE_FIXED = 2 };

    CVideoCamera();
    ~CVideoCamera() override;

    // Completes a kept request once its route is confirmed, or drops it after its time-out.
    virtual void CheckState();
    // Routes the camera to target; TRUE when the route is there and confirmed now.
    // With keepPending a route that is not confirmed yet is finished by CheckState.
    virtual BOOL RequestVideo(CVideoPin* target, BOOL keepPending, BOOL releaseWhenConfirmed,
                              DWORD timeoutMs);
    // Drops the pending request and frees the route's marks.
    virtual BOOL ReleaseVideo();
    virtual BOOL SetWindow(CVideoCaptureSource* source);
    virtual CVideoCaptureSource* GetWindow() const { return m_pWindow; }

    CVideoPin* GetOutputPin() const { return GetOutput(0); }
    CVideoPin* GetPendingTarget() const { return m_pPending; }

    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }
    int GetType() const { return m_nType; }
    BOOL GetLock() const { return m_bLock; }
    void SetLock(BOOL lock) { m_bLock = lock; }

protected:
    void SetType(int type) { m_nType = type; }

private:
    void ClearPending();

    CVideoPin* m_pPending = nullptr;
    int64_t m_nRequestTime = 0;
    DWORD m_nTimeout = 0;
    BOOL m_bReleaseWhenConfirmed = FALSE;
    std::string m_strName;
    int m_nType = TYPE_FIXED;
    BOOL m_bLock = FALSE;
    CVideoCaptureSource* m_pWindow = nullptr;
};

// The video display bound to a camera; the video windows implement Capture.
class CVideoCaptureSource
{
public:
    CVideoCaptureSource() = default;
    CVideoCaptureSource(const CVideoCaptureSource&) = delete;
    CVideoCaptureSource& operator=(const CVideoCaptureSource&) = delete;
    virtual ~CVideoCaptureSource();

    virtual BOOL SetCamera(CVideoCamera* camera);
    // Copies the frame of msBack milliseconds ago (0: the current one) into image.
    // A copy, so the caller never holds a frame the streaming thread goes on writing.
    virtual BOOL Capture(CKxImageDIB& image, DWORD msBack) = 0;

    CVideoCamera* GetCamera() const { return m_pCamera; }
    int GetPreviewLength() const { return m_nPreviewLength; }
    void SetPreviewLength(int length) { m_nPreviewLength = length; }

private:
    CVideoCamera* m_pCamera = nullptr;
    int m_nPreviewLength = 0;
};

// A capture board: inputs only, each shown by one video source.
class CVideoCaptureDevice : public CVideoDevice
{
public:
    enum : int { STANDARD_PAL = 0, STANDARD_NTSC = 1 };

    CVideoCaptureDevice() = default;

    void CreatePins(int inputs, int outputs) override;
    void DeletePins() override;

    BOOL SetSource(int input, CVideoCaptureSource* source);
    // Empties every slot that holds source (a window going away).
    void RemoveSource(const CVideoCaptureSource* source);
    CVideoCaptureSource* GetSource(int input) const;
    BOOL SetCamera(int input, CVideoCamera* camera);
    BOOL GetImage(int input, CKxImageDIB& image, DWORD msBack);
    // The input nearest to the camera's output among those after index after (all when
    // negative); ties go to the lower index; -1 when none is reachable.
    int FindNearestInput(const CVideoPin* cameraOutput, int after) const;

    int GetBoardNumber() const { return m_nBoard; }
    void SetBoardNumber(int board) { m_nBoard = board; }
    int GetStandard() const { return m_nStandard; }
    void SetStandard(int standard) { m_nStandard = standard; }

private:
    std::vector<CVideoCaptureSource*> m_sources;
    int m_nBoard = 0;
    int m_nStandard = STANDARD_PAL;
};
