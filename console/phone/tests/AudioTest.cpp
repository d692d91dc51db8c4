// Speech and wave playback: file reading and conversion, the player, espeak-ng.
#include "console/phone/KxModem.h"
#include "console/phone/KxSpeechPlayer.h"
#include "console/phone/KxWaveFile.h"
#include "console/phone/KxWavePlayer.h"
#include "console/phone/tests/PhoneFixtures.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>

// Checks the way of sound from a wave file or a text to the sink that takes it. Wave images are
// built in memory, loaded by CKxWaveFile and brought to call format by ConvertToPCM, which must
// come before PlayWave. Playing and speech run in the background, so tests wait, up to a limit,
// for the end callback. A memory sink set to hold keeps a playing from ending, which lets a test
// stop it while it surely still runs. Speech comes from the installed espeak-ng, so its length and
// loudness are checked as ranges and not sample by sample.
KX_BUILD_STAMP();

using phonetest::MakeWave;
using phonetest::WaveSpec;

TEST(WaveFile, ConvertsToEightKilohertzSixteenBitMono)
{
    CKxLogCapture log(0);
    const struct
    {
        const char* name;
        // The values are rate, bits, channels, samples per channel, whether a data chunk is
        // written, and the size of the fmt chunk. Each row is one second of sound.
        WaveSpec spec;
    } rows[] = {
        {"11025 Hz 8-bit mono", {11025, 8, 1, 11025, true, 16}},
        {"22050 Hz 16-bit stereo", {22050, 16, 2, 22050, true, 16}},
        {"8000 Hz 16-bit mono, fmt of 18", {8000, 16, 1, 8000, true, 18}},
    };
    for (const auto& r : rows) {
        const std::vector<uint8_t> image = MakeWave(r.spec);
        CKxWaveFile w;
        ASSERT_TRUE(w.LoadImage(image.data(), image.size())) << r.name;
        // Taken before the conversion, which replaces the data and its size.
        const size_t before = w.Size();
        ASSERT_TRUE(w.ConvertToPCM()) << r.name;
        EXPECT_TRUE(w.IsCallFormat()) << r.name;
        EXPECT_EQ(w.Format().blockAlign, 2) << r.name;
        EXPECT_EQ(w.Format().avgBytesPerSec, 16000u) << r.name;
        // One second of sound stays one second: 16000 bytes.
        EXPECT_NEAR(static_cast<double>(w.Size()), 16000.0, 40.0) << r.name;
        // Source bytes over source bytes per second, times 16000. For the stereo row that is 88200
        // * 16000 / 88200 = 16000. The tolerance of 40 bytes is 20 samples, or 2.5 ms, for
        // rounding in the resampling.
        const double expected = static_cast<double>(before) * 16000.0 /
                                (r.spec.rate * r.spec.channels * r.spec.bits / 8.0);
        EXPECT_NEAR(static_cast<double>(w.Size()), expected, 40.0) << r.name;
        EXPECT_EQ(w.Samples().size() * 2, w.Size());
    }
}

// A file cut inside its last sample converts without that half sample; one of half a
// sample only holds no sound.
TEST(WaveFile, ACutCallFormatFileDropsItsHalfSample)
{
    const struct
    {
        size_t samples; // before the cut
        bool converts;
    } cases[] = {{100, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        CKxLogCapture log(0);
        std::vector<uint8_t> image = MakeWave({8000, 16, 1, c.samples, true, 16});
        // The data chunk comes last, so this cuts into the sound while the header still claims the
        // full size. 100 samples leave 199 bytes, so 99 whole samples; one sample leaves a single
        // byte, so none.
        image.pop_back();
        CKxWaveFile w;
        ASSERT_TRUE(w.LoadImage(image.data(), image.size()));
        ASSERT_EQ(w.ConvertToPCM(), c.converts);
        // Holds for the failed conversion too: the format is right and only the sound is missing.
        EXPECT_TRUE(w.IsCallFormat());
        EXPECT_EQ(w.Samples().size(), c.samples - 1);
        EXPECT_EQ(w.Samples().size() * 2, w.Size());
        EXPECT_EQ(log.Has("No data for conversion"), !c.converts);
    }
}

TEST(WaveFile, FilesWithoutUsableChunksAreRefused)
{
    CKxLogCapture log(0);
    std::vector<uint8_t> lying = MakeWave({8000, 16, 1, 100, true, 16});
    // The data chunk claims 1 GB: only the bytes present are taken.
    lying[40] = 0;
    lying[41] = 0;
    lying[42] = 0;
    lying[43] = 0x40;
    KxWaveLayout layout;
    ASSERT_TRUE(KxScanWave(lying.data(), lying.size(), layout, nullptr));
    EXPECT_EQ(layout.dataSize, 200u);

    // The scan reports the first thing it misses. A fmt chunk of 14 bytes ends before the
    // bits-per-sample field, so the format cannot be known.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* why;
    } rows[] = {
        {"no data chunk", MakeWave({8000, 16, 1, 100, false, 16}), "no data chunk"},
        {"short fmt chunk", MakeWave({8000, 16, 1, 100, true, 14}), "short fmt chunk"},
        {"empty data", MakeWave({8000, 16, 1, 0, true, 16}), "empty data chunk"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "no RIFF WAVE header"},
        {"header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "no fmt chunk"},
    };
    for (const auto& r : rows) {
        std::string why;
        EXPECT_FALSE(KxScanWave(r.bytes.data(), r.bytes.size(), layout, &why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        CKxWaveFile w;
        EXPECT_FALSE(w.LoadImage(r.bytes.data(), r.bytes.size())) << r.name;
        // A conversion after a failed load must fail as well, for a caller that ignored the load's
        // result.
        EXPECT_FALSE(w.ConvertToPCM()) << r.name;
    }
    EXPECT_TRUE(log.Has("No data for conversion"));
}

namespace {

class DonePlayer : public CKxWavePlayer
{
public:
    // Ends the playing while OnWaveDone can still reach this class and its counters exist.
    ~DonePlayer() override { ResetWave(); }
    // Atomic, because the callback comes from the player's thread while the test reads them.
    std::atomic<int> done{0}, reset{0};

protected:
    void OnWaveDone(BOOL wasReset) override { (wasReset ? reset : done)++; }
};

// Counts the ends of its speech streams.
struct Speaker : CKxSpeechPlayer
{
    // Stops the speech before the counter goes, for the same reason as in DonePlayer.
    ~Speaker() override { Stop(); }
    std::atomic<int> ends{0};
    void OnSpeechEndInputStream() override { ++ends; }
};

} // namespace

// OVRA.wav or a wave named in the phone list as a FIFO, a folder or a device: refused at
// once with its reason.
TEST(WaveFile, AWaveThatIsNoFileIsRefusedWithItsReason)
{
    plat::TempDir dir;
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "OVRA.wav", MakeWave({8000, 16, 1, 800, true, 16}))) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        bool loaded = false;
        // Opening a FIFO for reading normally blocks until a writer comes, so the load has to find
        // out what the path is without waiting on it.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            CKxWaveFile w;
            loaded = w.Load(k.path.c_str());
        }));
        EXPECT_EQ(k.regular, loaded);
        const std::string kind = k.kind;
        // A FIFO and a device share the last reason; only a missing path and a folder have their
        // own.
        const char* why = kind == "missing"  ? "No such file"
                          : kind == "folder" ? "a folder, not a file"
                                             : "not a regular file";
        if (!k.regular) {
            EXPECT_TRUE(log.Has("CKxWaveFile::Load", why));
        }
    }
}

TEST(WavePlayer, PlaysIntoTheSinkAndReportsHowItEnded)
{
    CKxLogCapture log(8);
    const std::vector<uint8_t> image = MakeWave({8000, 16, 1, 1600, true, 16});
    CKxWaveFile w;
    ASSERT_TRUE(w.LoadImage(image.data(), image.size()));
    DonePlayer p;
    auto sink = std::make_shared<CKxMemorySink>();
    // The image already has the call format, yet the player still asks for ConvertToPCM first.
    EXPECT_FALSE(p.PlayWave(&w, sink)); // not converted yet
    ASSERT_TRUE(w.ConvertToPCM());
    ASSERT_TRUE(p.PlayWave(&w, sink));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return p.done.load() == 1; }));
    EXPECT_EQ(sink->SampleCount(), 1600u);

    sink->SetHold(true);
    ASSERT_TRUE(p.PlayWave(&w, sink));
    // Without this wait the reset could come before the playing has reached the sink, and the test
    // would not cover stopping a running one.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sink->IsHolding(); }));
    p.ResetWave();
    // Checked without waiting: ResetWave returns only after the end was reported, and as a reset,
    // not as done.
    EXPECT_EQ(p.reset.load(), 1);
    EXPECT_EQ(p.done.load(), 1);
}

TEST(WavePlayer, ResetWithNothingPlayingOnlyLogs)
{
    CKxLogCapture log(8);
    CKxWavePlayer p;
    EXPECT_TRUE(p.ResetWave());
    // One line for the begin and one for the end, so nothing else, such as an error, was logged by
    // it.
    EXPECT_EQ(log.Count("CKxWavePlayer::ResetWave"), 2);
    EXPECT_TRUE(log.Has("CKxWavePlayer::ResetWave", "begin"));
    EXPECT_TRUE(log.Has("CKxWavePlayer::ResetWave", "end"));
}

TEST(WavePlayer, AlsaNullDeviceTakesTheSound)
{
    CKxLogCapture log(0);
    const std::vector<uint8_t> image = MakeWave({8000, 16, 1, 800, true, 16});
    CKxWaveFile w;
    ASSERT_TRUE(w.LoadImage(image.data(), image.size()));
    ASSERT_TRUE(w.ConvertToPCM());
    auto sink = std::make_shared<CKxAlsaSink>("null", 8000);
    // ALSA's null device discards what it gets, so no sound card is needed, but its configuration
    // may be absent; then the test is skipped, not failed.
    if (!sink->Open())
        GTEST_SKIP() << "no ALSA null device";
    DonePlayer p;
    ASSERT_TRUE(p.PlayWave(&w, sink));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return p.done.load() == 1; }));
}

TEST(Speech, EspeakRendersEightKilohertzSamplesIntoTheCallsSink)
{
    CKxLogCapture log(8);
    Speaker s;
    auto sink = std::make_shared<CKxMemorySink>(8000);
    ASSERT_TRUE(s.Create("Alarm at the north fence", sink, 100, 0, nullptr));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return s.ends.load() == 1; }));
    // Well over half a second and under ten seconds of speech at 8000 samples a second.
    EXPECT_GT(sink->SampleCount(), 4000u);
    EXPECT_LT(sink->SampleCount(), 80000u);
    int peak = 0;
    // Shows that the samples are speech and not silence. The cast to int comes before abs because
    // 32768, the size of the lowest sample, does not fit in 16 bits.
    for (int16_t v : sink->Samples())
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 1000);
}

TEST(Speech, AStoppedSpeechEndsWithoutItsEndEvent)
{
    CKxLogCapture log(0);
    Speaker s;
    auto sink = std::make_shared<CKxMemorySink>(8000);
    sink->SetHold(true); // the called party is still listening
    ASSERT_TRUE(s.Create("Intruder at zone four", sink, 100, 0, nullptr));
    // The sink holds the finished sound back, so the speech is certainly still going on when Stop
    // is called.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sink->IsHolding(); }));
    EXPECT_TRUE(s.IsSpeaking());
    s.Stop();
    EXPECT_FALSE(s.IsSpeaking());
    EXPECT_EQ(s.ends.load(), 0);
}

TEST(Speech, AnUnknownVoiceFallsBackToTheDefault)
{
    CKxLogCapture log(0);
    std::vector<int16_t> a, b;
    std::string used;
    ASSERT_TRUE(CKxSpeechPlayer::Render("test", 100, 0, u"no/such-voice", 8000, a, nullptr, &used));
    // The last argument returns the voice really used, which is how the fallback shows; Render
    // itself succeeds.
    EXPECT_EQ(used, "en");
    ASSERT_TRUE(CKxSpeechPlayer::Render("test", 100, 0, u"", 8000, b, nullptr, &used));
    // Both texts are spoken by the default voice, so their lengths may differ by 5 percent at
    // most.
    EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), b.size() * 0.05);
    EXPECT_EQ(log.Count("ERROR"), 0);
}

TEST(Speech, VoicesAreListedWithTheirIds)
{
    CKxLogCapture log(0);
    std::vector<std::u16string> ids;
    // A lambda that becomes a plain function pointer cannot capture, so the list travels through
    // the context pointer.
    ASSERT_TRUE(CKxSpeechPlayer::EnumVoice(
        [](const char* desc, const char16_t* id, void* ctx) -> BOOL {
            EXPECT_TRUE(desc && *desc);
            static_cast<std::vector<std::u16string>*>(ctx)->push_back(id);
            return TRUE;
        },
        &ids));
    ASSERT_FALSE(ids.empty());
    std::vector<int16_t> out;
    std::string used;
    ASSERT_TRUE(CKxSpeechPlayer::Render("one", 100, 0, ids.back(), 8000, out, nullptr, &used));
    // A listed id must be used as it is, without the fallback. Copying it character by character
    // into a narrow string suits plain ASCII ids only.
    EXPECT_EQ(used, std::string(ids.back().begin(), ids.back().end()));
}

TEST(Speech, VolumeAndRateMapOntoEspeak)
{
    EXPECT_EQ(CKxSpeechPlayer::MapVolume(100), 100);
    EXPECT_EQ(CKxSpeechPlayer::MapVolume(150), 100);
    EXPECT_EQ(CKxSpeechPlayer::MapVolume(-1), 0);
    // The rate grows by a factor of 3 over ten steps, from 175 words a minute at 0: step 5 gives
    // 175 * sqrt(3) = 303, step 10 gives 525 and step -10 gives 58. The last two are held to the
    // limits 450 and 80.
    EXPECT_EQ(CKxSpeechPlayer::MapRate(0), 175);
    EXPECT_EQ(CKxSpeechPlayer::MapRate(10), 450);  // 525 capped
    EXPECT_EQ(CKxSpeechPlayer::MapRate(-10), 80);  // 58 raised
    EXPECT_EQ(CKxSpeechPlayer::MapRate(5), 303);
}

TEST(VoiceModem, AWaveWithoutDataFailsPlayCleanly)
{
    CKxLogCapture log(0);
    phonetest::SimService sim(1);
    plat::TempDir dir;
    const std::string path = plat::JoinPath(dir.Path(), "nodata.wav");
    ASSERT_TRUE(phonetest::WriteBytes(path, MakeWave({8000, 16, 1, 100, false, 16})));
    CKxVoiceModem m;
    ASSERT_TRUE(m.Create());
    ASSERT_TRUE(m.Dial(0, "1"));
    // The call is up but the file cannot be loaded, so Play must fail before any playing starts;
    // were IsPlaying left true, a caller would wait for an end that never comes.
    EXPECT_FALSE(m.Play(path.c_str()));
    EXPECT_TRUE(log.Has("m_WaveFile.Load( \"" + path + "\" ) failed"));
    EXPECT_FALSE(m.IsPlaying());
}
