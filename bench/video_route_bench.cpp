// Route search on a large site: 64 cameras, 4 matrices of 32x16 and 8 boards of 4 inputs.
// Cameras enter two front matrices; each front matrix feeds both back matrices, which
// feed the boards. Goal: FindRoute under 50 us per request.
#include "core/base/KxLogCapture.h"
#include "video/model/VideoDevice.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Site
{
    Site()
    {
        for (int i = 0; i < 4; ++i) {
            matrices.push_back(std::make_unique<CVideoDevice>());
            matrices.back()->CreatePins(32, 16);
        }
        for (int i = 0; i < 8; ++i) {
            boards.push_back(std::make_unique<CVideoCaptureDevice>());
            boards.back()->CreatePins(4, 0);
        }
        for (int i = 0; i < 64; ++i) {
            cameras.push_back(std::make_unique<CVideoCamera>());
            cameras.back()->GetOutputPin()->Connect(matrices[i / 32]->GetInput(i % 32));
        }
        // Front matrix f: outputs 0-7 to back matrix 2, 8-15 to back matrix 3.
        for (int f = 0; f < 2; ++f)
            for (int o = 0; o < 16; ++o)
                matrices[f]->GetOutput(o)->Connect(matrices[2 + o / 8]->GetInput(f * 16 + o % 8));
        for (int b = 0; b < 2; ++b)
            for (int o = 0; o < 16; ++o)
                matrices[2 + b]->GetOutput(o)->Connect(boards[b * 4 + o / 4]->GetInput(o % 4));
    }
    CVideoPin* Input(int i) const { return boards[(i / 4) % 8]->GetInput(i % 4); }

    std::vector<std::unique_ptr<CVideoDevice>> matrices;
    std::vector<std::unique_ptr<CVideoCaptureDevice>> boards;
    std::vector<std::unique_ptr<CVideoCamera>> cameras;
};

// One request on an idle site: search, mark, then free for the next one.
void BM_FindRouteIdle(benchmark::State& state)
{
    CKxLogCapture::Silence();
    Site site;
    int k = 0;
    for (auto _ : state) {
        CVideoPin* out = site.cameras[k % 64]->GetOutputPin();
        benchmark::DoNotOptimize(out->FindRoute(site.Input((k * 7) % 32)));
        out->ReleaseRoute();
        ++k;
    }
}
BENCHMARK(BM_FindRouteIdle);

// A busy site: 24 of the 32 board inputs carry a marked route; a further camera asks
// for one of the 8 free inputs.
void BM_FindRouteBusy(benchmark::State& state)
{
    CKxLogCapture::Silence();
    Site site;
    int routed = 0;
    for (int i = 0; i < 24; ++i)
        routed += site.cameras[(i % 2) * 32 + i / 2]->GetOutputPin()->FindRoute(site.Input(i));
    if (routed != 24)
        state.SkipWithError("the busy routes did not fit");
    int k = 0;
    for (auto _ : state) {
        CVideoPin* out = site.cameras[(k % 2) * 32 + 12 + (k / 2) % 20]->GetOutputPin();
        benchmark::DoNotOptimize(out->FindRoute(site.Input(24 + k % 8)));
        out->ReleaseRoute();
        ++k;
    }
}
BENCHMARK(BM_FindRouteBusy);

// An input no free route reaches: the search walks everything it can and fails.
void BM_FindRouteUnreachable(benchmark::State& state)
{
    CKxLogCapture::Silence();
    Site site;
    CVideoCaptureDevice loose;
    loose.CreatePins(1, 0);
    CVideoPin* out = site.cameras[5]->GetOutputPin();
    for (auto _ : state)
        benchmark::DoNotOptimize(out->FindRoute(loose.GetInput(0)));
}
BENCHMARK(BM_FindRouteUnreachable);

} // namespace
