// The alarm capture's heaviest 50 ms pass: a fixed camera's five frames taken, encoded
// and stored with their events. It runs on the UI thread, so it must fit well inside
// one tick.
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/base/VideoCapture.h"
#include "video/base/tests/VideoBaseFakes.h"

#include <benchmark/benchmark.h>

KX_BUILD_STAMP();

namespace {

class CamSource : public CVideoCaptureSource
{
public:
    CamSource()
    {
        m_Header.biSize = sizeof m_Header;
        m_Header.biWidth = 320;
        m_Header.biHeight = -240;
        m_Header.biPlanes = 1;
        m_Header.biBitCount = 24;
        m_Bits.resize(320 * 3 * 240);
        for (size_t i = 0; i < m_Bits.size(); ++i)
            m_Bits[i] = static_cast<BYTE>((i * 7) ^ (i >> 9));
    }
    BOOL Capture(CKxImageDIB& image, DWORD) override { return image.Set(&m_Header, m_Bits.data()); }

private:
    BITMAPINFOHEADER m_Header{};
    std::vector<BYTE> m_Bits;
};

void BM_FixedCameraFiveFrames(benchmark::State& state)
{
    CKxLogCapture::Silence();
    plat::FakeClock clock;
    plat::SetClock(&clock);
    vbtest::FakeSite site;
    CVideoCaptureDevice board;
    board.CreatePins(1, 0);
    CamSource source;
    board.SetSource(0, &source);
    site.boards.push_back(&board);
    CVideoCamera cam;
    vbtest::Cable(&cam, 0, &board, 0);
    vbtest::FakeSensor sensor{&cam, 5};
    CVideoCapture capture(&site);
    EVENT ev;
    for (auto _ : state) {
        state.PauseTiming();
        capture.Capture(vbtest::AsSensor(sensor), &cam, FALSE, 1, 0, 0, 0);
        clock.Advance(1250); // past the wait of a fixed camera
        state.ResumeTiming();
        capture.CheckState(); // takes, encodes, stores and announces the five
        state.PauseTiming();
        clock.Advance(50);
        capture.CheckState(); // the finished job goes
        site.stored.clear();
        while (site.queue.Pop(&ev))
            TakeCapturePicture(ev);
        state.ResumeTiming();
    }
    plat::SetClock(nullptr);
}
BENCHMARK(BM_FixedCameraFiveFrames)->Unit(benchmark::kMillisecond);

} // namespace
