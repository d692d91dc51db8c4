/*
 * Speaks a text by rendering it completely into memory with espeak-ng and then writing the samples
 * to an audio sink. Create stores the job and starts the thread, whose Run calls Render, writes
 * and drains the sink, and reports the start and end through the two hooks. The job's fields have
 * no lock of their own: they are set only after the previous thread has been stopped. The
 * library's state is shared by the whole process, so Render and EnumVoice take one global lock and
 * players synthesise one after another.
 */
#include "console/phone/KxSpeechPlayer.h"

#include "console/phone/KxWaveFile.h"
#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

KX_BUILD_STAMP();

namespace {

// espeak-ng keeps one global state: every use goes through this lock.
std::mutex g_espeak;
int g_sampleRate = 0; // 0 before the first initialisation, -1 when it failed

// Call with g_espeak held. A failed initialisation is remembered as -1 and not tried again.
bool EnsureInit()
{
    if (g_sampleRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, 0);
        g_sampleRate = rate > 0 ? rate : -1;
        if (rate <= 0)
            CKxLogger::Log(0, KX_ERROR, nullptr, "CKxSpeechPlayer::Create", "espeak_Initialize failed with %d", rate);
    }
    return g_sampleRate > 0;
}

struct Collect
{
    std::vector<float> samples;
    const plat::Event* stop;
    bool ended = false; // the end-of-speech event was seen
};

Collect* g_collect = nullptr; // the synthesis running now, under g_espeak

// Called by the library during espeak_Synth, perhaps many times for one text; returning 0
// continues and 1 aborts. The stop event is looked at here, so a long text can be abandoned
// between two blocks of sound.
int OnSynth(short* wav, int n, espeak_EVENT* events)
{
    Collect* c = g_collect;
    if (!c)
        return 0;
    if (!wav) {
        c->ended = true; // no more sound: the end of the speech
        return 0;
    }
    if (c->stop && c->stop->IsSet())
        return 1; // abort the synthesis
    // Scales to the range -1 up to just below 1: 16384 becomes 0.5 and -32768 becomes -1.
    for (int i = 0; i < n; ++i)
        c->samples.push_back(static_cast<float>(wav[i]) / 32768.0f);
    for (const espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_MSG_TERMINATED)
            c->ended = true;
    return 0;
}

// Replaces each unit outside ASCII by one question mark, so the result has as many characters as
// the input has units.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t ch : s)
        out.push_back(ch < 128 ? static_cast<char>(ch) : '?');
    return out;
}

} // namespace

CKxSpeechPlayer::CKxSpeechPlayer() = default;

// Ends the thread before the members it reads are destroyed. Overrides in a derived class are
// already out of reach here, so a class that relies on them must call Stop in its own destructor.
CKxSpeechPlayer::~CKxSpeechPlayer() { Stop(); }

int CKxSpeechPlayer::MapVolume(int volume) { return std::clamp(volume, 0, 100); }

int CKxSpeechPlayer::MapRate(int rate)
{
    const double r = std::clamp(rate, -10, 10) / 10.0;
    // Rate 0 gives 175 and 5 gives 303. The limits flatten the ends: 9 and 10 both give 450 (470
    // and 525 before the cut), and -8 to -10 all give 80.
    return std::clamp(static_cast<int>(std::lround(175.0 * std::pow(3.0, r))), 80, 450);
}

bool CKxSpeechPlayer::Render(const std::string& text, int volume, int rate, const std::u16string& voiceId,
                             int toRate, std::vector<int16_t>& out, const plat::Event* stop, std::string* voiceUsed)
{
    out.clear();
    // Lives on this stack frame; g_collect points to it only while espeak_Synth runs, which in
    // synchronous mode returns after the last callback.
    Collect c{{}, stop};
    int fromRate = 0;
    {
        // The lock covers only the work with the library; the resampling below runs without it.
        std::lock_guard<std::mutex> g(g_espeak);
        if (!EnsureInit())
            return false;
        fromRate = g_sampleRate;
        std::string used = "en";
        const std::string wanted = Narrow(voiceId);
        bool found = false;
        if (!wanted.empty()) {
            // Only an exact match with a listed identifier counts; anything else falls through to
            // "en".
            for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v)
                if ((*v)->identifier && wanted == (*v)->identifier)
                    found = true;
        }
        if (found && espeak_SetVoiceByName(wanted.c_str()) == EE_OK) {
            used = wanted;
            CKxLogger::Log(8, KX_INFO, nullptr, "CKxSpeechPlayer::Create", "Requested voice found");
        } else if (espeak_SetVoiceByName("en") != EE_OK) {
            // Synthesis still goes ahead when "en" cannot be set either; voiceUsed is then empty.
            used.clear();
        }
        if (voiceUsed)
            *voiceUsed = used;
        // Set for every text, because the values left by the previous one would otherwise still
        // apply.
        espeak_SetParameter(espeakVOLUME, MapVolume(volume), 0);
        espeak_SetParameter(espeakRATE, MapRate(rate), 0);
        espeak_SetSynthCallback(OnSynth);
        // Plain text: no markup is read out of an operator's message.
        g_collect = &c;
        // The size includes the terminating zero.
        const espeak_ERROR rc = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                             nullptr, &c);
        g_collect = nullptr;
        if (rc != EE_OK) {
            CKxLogger::Log(0, KX_ERROR, nullptr, "CKxSpeechPlayer::Create", "espeak_Synth failed with %d",
                           static_cast<int>(rc));
            return false;
        }
    }
    // Tested before the missing end, so a speech that was stopped on purpose is not logged as an
    // error.
    if (stop && stop->IsSet())
        return false;
    if (!c.ended) {
        CKxLogger::Log(0, KX_ERROR, nullptr, "CKxSpeechPlayer::Create", "Speech of %d character(s) did not end",
                       static_cast<int>(text.size()));
        return false;
    }
    return KxResample(c.samples, fromRate, toRate, out) && !out.empty();
}

BOOL CKxSpeechPlayer::Create(const char* text, KxAudioSinkPtr sink, int volume, int rate, const char16_t* voiceId)
{
    // The old thread reads the fields below without a lock, so it has to be finished before they
    // change.
    Stop();
    if (!sink) {
        auto card = std::make_shared<CKxAlsaSink>("default", 22050);
        sink = card;
    }
    m_text = text ? text : "";
    m_voice = voiceId ? std::u16string(voiceId) : std::u16string();
    m_volume = volume;
    m_rate = rate;
    m_sink = std::move(sink);
    // Set before the thread starts; set afterwards, it could overwrite the false of a speech that
    // had already ended.
    m_speaking.store(true);
    if (!m_thread.Start()) {
        m_speaking.store(false);
        CKxLogger::Log(0, KX_ERROR, this, "CKxSpeechPlayer::Create", "CKxThread::Start failed");
        return FALSE;
    }
    return TRUE;
}

void CKxSpeechPlayer::Stop()
{
    if (!m_thread.IsStopped()) {
        // The sink is dropped first, as the thread may still be busy in Write or Drain.
        if (m_sink)
            m_sink->Drop();
        m_thread.Stop(1);
    }
    m_speaking.store(false);
}

unsigned CKxSpeechPlayer::CKxSpeechPlayerThread::ThreadProc()
{
    m_player->Run(GetStopEvent());
    return 0;
}

void CKxSpeechPlayer::Run(plat::Event* stop)
{
    try {
        OnSpeechStartInputStream();
        std::vector<int16_t> samples;
        bool ok = Render(m_text, m_volume, m_rate, m_voice, m_sink->Rate(), samples, stop);
        if (ok)
            ok = m_sink->Write(samples.data(), samples.size(), stop) && m_sink->Drain(stop);
        // Cleared before the end hook, so IsSpeaking is already false when the hook runs.
        m_speaking.store(false);
        // A stopped speech ends silently; one that could not be spoken ends all the same.
        if (!stop->IsSet())
            OnSpeechEndInputStream();
    } catch (...) {
        // The exception goes no further than this thread; it is logged, and the end hook is not
        // called from here.
        m_speaking.store(false);
        KxLogException(0, KX_ERROR, this, "CKxSpeechPlayer::SapiThreadProc");
    }
}

BOOL CKxSpeechPlayer::EnumVoice(VoiceCallback callback, void* context)
{
    if (!callback)
        return FALSE;
    // Collected under the lock and reported after its release, so the callback may itself call
    // Render or EnumVoice.
    std::vector<std::pair<std::string, std::u16string>> voices;
    {
        std::lock_guard<std::mutex> g(g_espeak);
        if (!EnsureInit())
            return FALSE;
        for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
            if (!(*v)->identifier || !(*v)->name)
                continue;
            std::string desc = (*v)->name;
            desc = desc.substr(0, 259);
            std::u16string id;
            // Goes through unsigned char, so byte 0xE9 becomes 0x00E9 even where char is signed.
            for (const char* s = (*v)->identifier; *s; ++s)
                id.push_back(static_cast<unsigned char>(*s));
            voices.emplace_back(desc, id);
        }
    }
    for (const auto& [desc, id] : voices) {
        CKxLogger::Log(8, KX_INFO, nullptr, "CKxSpeechPlayer::EnumVoice", "ISpObjectToken description:<%s> id:<%s>",
                       desc.c_str(), Narrow(id).c_str());
        // A false result ends the listing, yet EnumVoice still returns TRUE. The strings last only
        // until it returns, so a callback that keeps them must copy them.
        if (!callback(desc.c_str(), id.c_str(), context))
            break;
    }
    return TRUE;
}

void CKxSpeechPlayer::OnSpeechStartInputStream()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxSpeechPlayer::OnSpeechStartInputStream", "%s", "");
}

void CKxSpeechPlayer::OnSpeechEndInputStream()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxSpeechPlayer::OnSpeechEndInputStream", "%s", "");
}
