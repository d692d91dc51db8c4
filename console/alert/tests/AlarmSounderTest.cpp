// The siren's cadence and the wave loop with a recording sink on the fake clock, and
// the ALSA output on the "null" device and on a device that does not exist.
#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

KX_BUILD_STAMP();

namespace {

using namespace std::chrono_literals;

// Each tone waits for the test to release it, then moves the clock to its end.
class StepSink : public CAlarmSink
{
public:
    struct Played
    {
        int hz;
        int64_t at;
        bool operator==(const Played&) const = default;
    };

    explicit StepSink(plat::FakeClock& clock) : m_clock(clock) {}

    bool Tone(int hz, int ms, plat::Event* stop) override
    {
        const int64_t start = m_clock.MonotonicMs();
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_tones.push_back({hz, start});
        }
        m_cv.notify_all();
        plat::Event* events[2] = {stop, &m_release};
        if (plat::WaitForAny(events, 2, plat::kInfinite) != 1)
            return false;
        const int64_t left = start + ms - m_clock.MonotonicMs();
        if (left > 0)
            m_clock.Advance(left);
        return true;
    }
    void Quiet(plat::Event*) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            ++m_quiets;
        }
        m_cv.notify_all();
    }
    bool StartLoop(const std::string& path) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_loops.push_back(path);
        return true;
    }
    void StopLoop() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_loopStops;
    }

    void Release() { m_release.Set(); }
    // Waits (real time, bounded) for the n-th tone to start.
    bool WaitTones(size_t n)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, 5s, [&] { return m_tones.size() >= n; });
    }
    bool WaitQuiets(int n)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, 5s, [&] { return m_quiets >= n; });
    }
    std::vector<Played> Tones()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_tones;
    }
    std::vector<std::string> Loops()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_loops;
    }
    int LoopStops()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_loopStops;
    }

private:
    plat::FakeClock& m_clock;
    plat::Event m_release{false, false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Played> m_tones;
    int m_quiets = 0;
    std::vector<std::string> m_loops;
    int m_loopStops = 0;
};

// Writes a short mono 16-bit wave file.
bool WriteWave(const std::string& path, int rate, int frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<short>((i % 40) * 500 - 10000);
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Runs the test in a working folder of its own, as the console runs in its site folder.
class InFolder
{
public:
    InFolder()
    {
        char buf[4096];
        if (::getcwd(buf, sizeof buf))
            m_old = buf;
        EXPECT_EQ(0, ::chdir(m_dir.Path().c_str()));
    }
    ~InFolder() { EXPECT_EQ(0, ::chdir(m_old.c_str())); }
    const std::string& Path() const { return m_dir.Path(); }

private:
    plat::TempDir m_dir;
    std::string m_old;
};

class SirenTest : public testing::Test
{
protected:
    SirenTest()
    {
        auto s = std::make_unique<StepSink>(clock);
        sink = s.get();
        sounder = std::make_unique<CAlarmSounder>(std::move(s), &clock);
    }

    CKxLogCapture log{8};
    InFolder folder; // no "OVRA.wav" here
    plat::FakeClock clock{0};
    StepSink* sink = nullptr;
    std::unique_ptr<CAlarmSounder> sounder;
};

TEST_F(SirenTest, AlternatesEvery100msAndTheLastToneFinishesAfterAlarmOff)
{
    plat::TempDir data;
    plat::SetDataDirOverride(data.Path());
    ASSERT_EQ(TRUE, sounder->Start(CAlarmSounder::kWaveName));
    plat::SetDataDirOverride("");
    EXPECT_EQ(FALSE, sounder->IsWave());

    sounder->AlarmOn();
    for (size_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(sink->WaitTones(i));
        sink->Release();
    }
    ASSERT_TRUE(sink->WaitTones(5));
    clock.Advance(50); // 450 ms: halfway through the fifth tone
    sounder->AlarmOff();
    sink->Release();
    ASSERT_TRUE(sink->WaitQuiets(1));
    const std::vector<StepSink::Played> five = {{1500, 0}, {500, 100}, {1500, 200}, {500, 300}, {1500, 400}};
    EXPECT_EQ(five, sink->Tones());

    // The pitch goes on where it stopped.
    sounder->AlarmOn();
    ASSERT_TRUE(sink->WaitTones(6));
    EXPECT_EQ(500, sink->Tones()[5].hz);
    EXPECT_EQ(500, sink->Tones()[5].at);
    sounder->AlarmOff();
    sink->Release();
    ASSERT_TRUE(sink->WaitQuiets(2));
    sounder->Stop(1);
    EXPECT_EQ(6u, sink->Tones().size());
    EXPECT_TRUE(sink->Loops().empty());
}

TEST_F(SirenTest, DisabledSounderStaysSilentAndDisablingSilences)
{
    ASSERT_EQ(TRUE, sounder->Start(nullptr));
    sounder->Enable(FALSE);
    sounder->AlarmOn();
    EXPECT_EQ(FALSE, sounder->IsOn());

    sounder->Enable(TRUE);
    sounder->AlarmOn();
    ASSERT_TRUE(sink->WaitTones(1));
    sounder->Enable(FALSE); // runs AlarmOff
    EXPECT_EQ(FALSE, sounder->IsOn());
    sink->Release();
    ASSERT_TRUE(sink->WaitQuiets(1));
    sounder->Stop(1);
    EXPECT_EQ(1u, sink->Tones().size());
}

TEST_F(SirenTest, StopEndsASoundingSirenMidTone)
{
    ASSERT_EQ(TRUE, sounder->Start(nullptr));
    sounder->AlarmOn();
    ASSERT_TRUE(sink->WaitTones(1));
    EXPECT_EQ(1, sounder->Stop(1)); // the tone is never released
    EXPECT_EQ(1u, sink->Tones().size());
}

TEST_F(SirenTest, TenAlarmOnStartTheWaveLoopOnceAndOneAlarmOffEndsIt)
{
    ASSERT_TRUE(WriteWave(plat::JoinPath(folder.Path(), "OVRA.wav"), 8000, 800));
    ASSERT_EQ(TRUE, sounder->Start(CAlarmSounder::kWaveName));
    ASSERT_EQ(TRUE, sounder->IsWave());
    EXPECT_EQ("OVRA.wav", sounder->GetWaveFile());
    for (int i = 0; i < 10; ++i)
        sounder->AlarmOn();
    EXPECT_EQ(std::vector<std::string>{"OVRA.wav"}, sink->Loops());
    EXPECT_EQ(TRUE, sounder->IsPlaying());
    sounder->AlarmOff();
    EXPECT_EQ(1, sink->LoopStops());
    EXPECT_EQ(FALSE, sounder->IsPlaying());
    sounder->AlarmOff(); // nothing left to purge
    EXPECT_EQ(1, sink->LoopStops());

    sounder->Enable(FALSE);
    sounder->AlarmOn();
    EXPECT_EQ(1u, sink->Loops().size());
    sounder->Stop(1);
    EXPECT_TRUE(sink->Tones().empty());
}

TEST(AlarmWave, LookedUpInTheSiteFolderThenTheDataFolder)
{
    InFolder folder;
    plat::TempDir data;
    plat::SetDataDirOverride(data.Path());
    EXPECT_EQ("", CAlarmSounder::FindWave("OVRA.wav"));
    EXPECT_EQ("", CAlarmSounder::FindWave(""));
    EXPECT_EQ("", CAlarmSounder::FindWave(nullptr));
    const std::string inData = plat::JoinPath(data.Path(), "OVRA.wav");
    ASSERT_TRUE(WriteWave(inData, 8000, 80));
    EXPECT_EQ(inData, CAlarmSounder::FindWave("OVRA.wav"));
    ASSERT_TRUE(WriteWave(plat::JoinPath(folder.Path(), "OVRA.wav"), 8000, 80));
    EXPECT_EQ("OVRA.wav", CAlarmSounder::FindWave("OVRA.wav"));
    EXPECT_EQ(inData, CAlarmSounder::FindWave(inData.c_str()));
    ASSERT_TRUE(plat::MakeDirs(plat::JoinPath(folder.Path(), "dir.wav")));
    EXPECT_EQ("", CAlarmSounder::FindWave("dir.wav")); // a folder is no file
    plat::SetDataDirOverride("");
}

// ALSA's "null" device takes samples as fast as they come: the sink paces itself.
TEST(AlsaAlarmSink, NullDeviceSmoke)
{
    CKxLogCapture log{8};
    CAlsaAlarmSink sink("null");
    plat::Event stop(true, false);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(sink.Tone(i % 2 ? 500 : 1500, 100, &stop));
    sink.Quiet(&stop);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 250ms); // 400 ms of tones with at most 100 ms written ahead
    EXPECT_LT(took, std::chrono::milliseconds(kit::kEventuallyMs)); // never hangs
    EXPECT_EQ(0, log.Count("No sound device"));

    plat::TempDir dir;
    const std::string wave = plat::JoinPath(dir.Path(), "OVRA.wav");
    ASSERT_TRUE(WriteWave(wave, 8000, 400)); // 50 ms: loops within the lead already
    ASSERT_TRUE(sink.StartLoop(wave));
    EXPECT_TRUE(sink.StartLoop(wave)); // already playing
    EXPECT_TRUE(sink.WaitLoopFrames(1200, kit::kEventuallyMs)); // three passes of the file
    EXPECT_TRUE(sink.IsLooping());
    sink.StopLoop();
    EXPECT_FALSE(sink.IsLooping());

    // The whole sounder on it: a siren that starts and stops cleanly.
    CAlarmSounder sounder(std::make_unique<CAlsaAlarmSink>("null"));
    ASSERT_EQ(TRUE, sounder.Start(nullptr));
    sounder.AlarmOn();
    sounder.AlarmOff();
    EXPECT_EQ(1, sounder.Stop(1));
}

TEST(AlsaAlarmSink, NoDeviceIsOneWarningAndSilenceNeverAHang)
{
    CKxLogCapture log{8};
    CAlsaAlarmSink sink("ovra_no_such_device");
    plat::Event stop(true, false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(sink.Tone(1500, 100, &stop));
    EXPECT_FALSE(sink.Tone(500, 100, &stop));
    sink.Quiet(&stop);
    EXPECT_FALSE(sink.Tone(1500, 100, &stop)); // a new alarm tries again, quietly
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(1, log.Count("WARNING", "No sound device <ovra_no_such_device>"));

    // The whole sounder on it: silent, and it stops at once.
    {
        CAlarmSounder sounder(std::make_unique<CAlsaAlarmSink>("ovra_no_such_device"));
        ASSERT_EQ(TRUE, sounder.Start(nullptr));
        sounder.AlarmOn();
        const auto s0 = std::chrono::steady_clock::now();
        EXPECT_EQ(1, sounder.Stop(1));
        EXPECT_LT(std::chrono::steady_clock::now() - s0, 1s);
    }
    EXPECT_LE(log.Count("WARNING", "No sound device <ovra_no_such_device>"), 2);

    plat::TempDir dir;
    const std::string wave = plat::JoinPath(dir.Path(), "OVRA.wav");
    ASSERT_TRUE(WriteWave(wave, 8000, 800));
    ASSERT_TRUE(sink.StartLoop(wave));
    sink.StopLoop();
    EXPECT_FALSE(sink.IsLooping());

    // A file that is no wave is reported and plays nothing.
    const std::string junk = plat::JoinPath(dir.Path(), "junk.wav");
    ASSERT_TRUE(plat::WriteFileAtomic(junk, std::vector<uint8_t>{1, 2, 3, 4}));
    CAlsaAlarmSink null("null");
    ASSERT_TRUE(null.StartLoop(junk));
    EXPECT_FALSE(null.WaitLoopFrames(1, 5000)); // ends without a frame
    EXPECT_FALSE(null.IsLooping());
    EXPECT_EQ(1, log.Count("Can't play", "junk.wav"));
    null.StopLoop();
}

} // namespace
