// Loading a large site: 1000 sensors with pins, camera links and coverage borders.
#include "core/base/KxLogCapture.h"
#include "core/files/KxBitCode.h"
#include "platform/Files.h"
#include "site/config/Archive.h"
#include "site/config/ObjectFactory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace OFNS;

namespace {

// Builds the site through the object factory and returns it serialised. The links go both ways:
// each sensor names the socket and the camera, and each of those names the sensor, as device type,
// index within that type and pin number.
std::vector<BYTE> GenerateSite(int sensors)
{
    CObjectFactory f;
    f.SetProtectedString("Large site");
    auto line = f.CreateDevice(OF_TYPE_SOCKET);
    line->m_name = "Line";
    line->AddPin(OF_PIN_LINE_MULTIDROP);
    // The factory takes the device over; the pointer it returns is kept to add the links back from
    // the socket.
    COFDevice* socket = f.AddDevice(std::move(line));
    auto cam = f.CreateDevice(OF_TYPE_CAMERA_PTZ);
    cam->m_name = "Camera";
    cam->AddPin(OF_PIN_SENSOR);
    COFDevice* camera = f.AddDevice(std::move(cam));
    for (int i = 0; i < sensors; ++i) {
        auto d = f.CreateDevice(OF_TYPE_KXS);
        auto& k = static_cast<COFDeviceKXS&>(*d);
        k.m_name = "Sensor " + std::to_string(i);
        k.m_x = i % 1000;
        k.m_y = (i * 7) % 750;
        // Addresses run from 1 to 250 and then repeat: sensor 249 gets 250, sensor 250 gets 1
        // again.
        k.m_address = static_cast<DWORD>(i % 250 + 1);
        for (int v = 0; v < 24; ++v)
            k.m_border.Add({{v * 7.5, v * 7.5}, {0.9, 0.45}, {v, v}});
        // The order of the pins matters: the line is pin 0 and the camera pin 1, the numbers that
        // the links back from socket and camera use below. The event pins follow as 2 to 5.
        k.AddPin(OF_PIN_LINE_MULTIDROP).m_links.push_back({OF_TYPE_SOCKET, 0, 0});
        k.AddPin(OF_PIN_CAMERA).m_links.push_back({OF_TYPE_CAMERA_PTZ, 0, 0});
        for (DWORD e = 0; e < 4; ++e)
            k.AddPin(OF_PIN_EVENT, e);
        socket->m_pins[0].m_links.push_back({OF_TYPE_KXS, static_cast<DWORD>(i), 0});
        camera->m_pins[0].m_links.push_back({OF_TYPE_KXS, static_cast<DWORD>(i), 1});
        f.AddDevice(std::move(d));
    }
    std::vector<BYTE> bytes;
    CKxArchive ar(bytes);
    f.Serialize(ar);
    return bytes;
}

// Goal: the whole 1000-sensor file read in under 100 ms.
void BM_SetupLoadFromMemory(benchmark::State& state)
{
    CKxLogCapture::Silence();
    const std::vector<BYTE> bytes = GenerateSite(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new factory each time, so every load starts from an empty site; building and
        // destroying it is timed too.
        CObjectFactory f;
        benchmark::DoNotOptimize(f.LoadFromBytes(bytes.data(), bytes.size(), ""));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SetupLoadFromMemory)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same through the nine-bit file on disk, as the console loads it.
void BM_SetupLoadFromFile(benchmark::State& state)
{
    CKxLogCapture::Silence();
    const std::vector<BYTE> bytes = GenerateSite(static_cast<int>(state.range(0)));
    plat::TempDir dir;
    const std::string path = plat::JoinPath(dir.Path(), "setup.kxs");
    {
        // Written once, outside the timing, and closed before the first load opens it.
        CKxBitCodeFile file(9);
        file.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite);
        file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
        file.Close();
    }
    for (auto _ : state) {
        CObjectFactory f;
        if (!f.Load(path))
            state.SkipWithError("load failed");
    }
    // Counts the serialised bytes, not the size of the coded file, so the throughput compares
    // directly with the load from memory.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SetupLoadFromFile)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
