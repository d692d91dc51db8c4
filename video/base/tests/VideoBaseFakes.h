// Fakes shared by the video base, capture and panel tests: a site over plain vectors, a
// capture source whose frames tell their age by their width, and the report store.
#pragma once

#include "core/gui/KxImageDIB.h"
#include "core/gui/KxImageJPEG.h"
#include "video/base/VideoBaseSite.h"
#include "video/model/VideoDevice.h"

#include <turbojpeg.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vbtest {

// A sensor of the fake site; the video floor only passes its address around.
struct FakeSensor
{
    CVideoCamera* camera = nullptr;
    int imageCount = 1;
};
inline CSensor* AsSensor(FakeSensor& s) { return reinterpret_cast<CSensor*>(&s); }
inline const FakeSensor* FromSensor(const CSensor* s) { return reinterpret_cast<const FakeSensor*>(s); }

class FakeSite : public IVideoBaseSite
{
public:
    FakeSite() : queue(1000) {}

    int IsDemo() const override { return demo; }
    std::string GetSiteFolder() const override { return folder; }
    const SETTINGS_DATA* GetSettingsData() const override { return &settings; }
    int GetCameraCount() const override { return static_cast<int>(cameras.size()); }
    CVideoCamera* GetCamera(int i) const override { return cameras.at(static_cast<size_t>(i)); }
    int GetCaptureCount() const override { return static_cast<int>(boards.size()); }
    CVideoCaptureDevice* GetCapture(int i) const override { return boards.at(static_cast<size_t>(i)); }
    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    CSensor* GetSensor(int i) const override { return AsSensor(*sensors.at(static_cast<size_t>(i))); }
    CVideoCamera* GetSensorCamera(const CSensor* s) const override { return FromSensor(s)->camera; }
    int GetSensorImageCount(const CSensor* s) const override { return FromSensor(s)->imageCount; }
    void OnDemoVideoTime(int clip, double seconds) override { demoTimes.emplace_back(clip, seconds); }
    CEventQueue* GetEventQueue() override { return &queue; }
    int StoreImage(CKxImageJPEG& jpeg, int64_t key) override
    {
        if (refuse)
            return 0;
        stored.emplace_back(key, std::vector<BYTE>(jpeg.m_pBuffer, jpeg.m_pBuffer + jpeg.m_nLength));
        return 1;
    }
    IRIS_SETTINGS GetIrisSettings() const override { return iris; }
    void SetIrisSettings(const IRIS_SETTINGS& v) override
    {
        iris = v;
        ++irisWrites;
    }

    int demo = 0;
    bool refuse = false; // the report store refuses every picture
    std::string folder = ".";
    SETTINGS_DATA settings{};
    std::vector<CVideoCamera*> cameras;
    std::vector<CVideoCaptureDevice*> boards;
    std::vector<FakeSensor*> sensors;
    std::vector<std::pair<int, double>> demoTimes;
    CEventQueue queue;
    std::vector<std::pair<int64_t, std::vector<BYTE>>> stored;
    IRIS_SETTINGS iris;
    int irisWrites = 0;
};

// Frame width = 40 + ms back / 50, so a stored picture tells which frame it was.
inline int WidthForAge(DWORD msBack) { return 40 + static_cast<int>(msBack / 50); }

class AgeSource : public CVideoCaptureSource
{
public:
    BOOL Capture(CKxImageDIB& image, DWORD msBack) override
    {
        asked.push_back(msBack);
        if (msBack > oldestMs)
            return FALSE;
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = WidthForAge(msBack);
        h.biHeight = -24;
        h.biPlanes = 1;
        h.biBitCount = 24;
        std::vector<BYTE> bits(static_cast<size_t>((h.biWidth * 3 + 3) & ~3) * 24, 0x80);
        return image.Set(&h, bits.data());
    }
    DWORD oldestMs = 4500; // a full ring of 10
    std::vector<DWORD> asked;
};

// Width and height of a JPEG, or (0, 0) when it does not decode.
inline std::pair<int, int> JpegSize(const std::vector<BYTE>& jpeg)
{
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    std::vector<BYTE> out;
    bool ok = tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &ht, &sub, &cs) == 0;
    if (ok) {
        out.resize(static_cast<size_t>(w) * static_cast<size_t>(ht) * 3);
        ok = tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), w, 0, ht, TJPF_RGB,
                           0) == 0;
    }
    tjDestroy(h);
    return ok ? std::make_pair(w, ht) : std::make_pair(0, 0);
}

// A switching device confirmed by hand (the matrix as the routing graph sees it).
class FakeSwitch : public CVideoDevice
{
public:
    FakeSwitch(int inputs, int outputs) { CreatePins(inputs, outputs); }
    BOOL IsSwitched(int input, int output) override { return confirmAll || (input == in && output == out); }
    bool confirmAll = false;
    int in = -1;
    int out = -1;
};

inline bool Cable(CVideoDevice* from, int output, CVideoDevice* to, int input)
{
    return from->GetOutput(output)->Connect(to->GetInput(input)) == TRUE;
}

inline int PinsInUse(const std::vector<CVideoDevice*>& devices)
{
    int n = 0;
    for (CVideoDevice* d : devices) {
        for (int i = 0; i < d->GetInputCount(); ++i)
            n += d->GetInput(i)->IsInUse() ? 1 : 0;
        for (int i = 0; i < d->GetOutputCount(); ++i)
            n += d->GetOutput(i)->IsInUse() ? 1 : 0;
    }
    return n;
}

} // namespace vbtest
