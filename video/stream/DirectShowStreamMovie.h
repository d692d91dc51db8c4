// A movie file played in an endless loop as if it were a camera: filesrc ! decodebin !
// videoconvert ! appsink (BGR, in real time). Our own thread reads the pipeline's bus
// and rewinds the clip at every end.
#pragma once

#include "core/base/KxThread.h"
#include "video/stream/DirectShowStream.h"

#include <filesystem>

class CDirectShowStreamMovie : public CDirectShowStream, public CKxThread
{
public:
    CDirectShowStreamMovie();
    ~CDirectShowStreamMovie() override;

    // Builds the pipeline, waits until it has a video frame ready and runs it; FALSE
    // (logged) for a missing file, a file without video or any other failure.
    BOOL Create(const std::filesystem::path& path);
    // Stops the bus thread, takes the callback off and stops the pipeline; bounded.
    void Destroy();
    BOOL IsRunning() const { return m_pPipeline != nullptr; }

    // Every frame to every linked video, in link order.
    void OnVideoSample(double sampleTime, const BYTE* bits, long length) override;

    // Rewinds done by the bus thread (a test counter).
    int GetRewindCount() const { return m_nRewinds.load(); }

protected:
    unsigned ThreadProc() override;

private:
    void Rewind();

    GstElement* m_pPipeline = nullptr;
    std::atomic<int> m_nRewinds{0};
};
