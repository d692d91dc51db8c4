// A live capture stream. A board with one digitiser behind several analog inputs is
// multiplexed: the stream switches to one input after another and hands one settled
// frame of each input to the video linked to that input.
#pragma once

#include "video/stream/DirectShowStream.h"

#include <memory>
#include <string>
#include <vector>

// The input switch and standard of a capture device: V4L2 inputs on Linux, a fake in
// tests. Pins are the device's input numbers.
class IVideoInputSwitcher
{
public:
    enum PinType : int { kOther = 0, kTuner = 1, kCamera = 2 }; // tuner and camera carry video
    virtual ~IVideoInputSwitcher() = default;
    virtual int GetPinCount() = 0;
    virtual int GetPinType(int pin) = 0;
    virtual BOOL Route(int pin) = 0;
    // standard: the analog format the video base asks for (0x10 PAL-B, 0x1 NTSC-M).
    virtual BOOL SetStandard(long standard) = 0;
};

// The V4L2 switcher on a device node; null unless the device has more than one video
// input (a single input needs no routing).
std::unique_ptr<IVideoInputSwitcher> KxCreateV4L2Switcher(const std::string& devicePath);

class CDirectShowStreamVideo : public CDirectShowStream
{
public:
    CDirectShowStreamVideo();
    ~CDirectShowStreamVideo() override;

    // Takes the switcher (may be null: one input, no routing) and the stream's appsink.
    BOOL Init(std::unique_ptr<IVideoInputSwitcher> switcher, GstElement* grabber);
    // Back to the state before Init; frames per input and the standard stay.
    void Reset();
    BOOL SetFramesPerInput(int n);
    int GetFramesPerInput() const;
    int GetInputCount() const;
    BOOL RouteInput(int index);
    BOOL SetVideoStandard(long standard);
    int GetCurrentInput() const;
    long GetCurrentStandard() const;

    // The input cycle; under the stream lock.
    void OnVideoSample(double sampleTime, const BYTE* bits, long length) override;

private:
    std::unique_ptr<IVideoInputSwitcher> m_pSwitcher;
    std::vector<int> m_Inputs;    // switcher pins that carry video
    int m_nCurrentVideo = 0;      // index into the linked videos
    int m_nFrameCounter = 0;      // frames since the last delivery
    int m_nCurrentInput = -1;     // index into m_Inputs now routed
    long m_nCurrentStandard = 0;
    int m_nFramesPerInput = 3;
};
