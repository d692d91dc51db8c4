// Speaks a text with espeak-ng into a sink (a call) or the sound card, on its own thread.
#pragma once

#include "console/phone/KxAudioSink.h"
#include "core/base/KxThread.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <string>

class CKxSpeechPlayer
{
public:
    CKxSpeechPlayer();
    virtual ~CKxSpeechPlayer();
    CKxSpeechPlayer(const CKxSpeechPlayer&) = delete;
    CKxSpeechPlayer& operator=(const CKxSpeechPlayer&) = delete;

    // Speaks asynchronously; a null sink is the sound card. volume 0..100, rate -10..10,
    // voiceId empty or null for the default voice (an unknown id falls back to it).
    BOOL Create(const char* text, KxAudioSinkPtr sink, int volume, int rate, const char16_t* voiceId);
    void Stop();
    bool IsSpeaking() const { return m_speaking.load(); }

    using VoiceCallback = BOOL (*)(const char* description, const char16_t* id, void* context);
    static BOOL EnumVoice(VoiceCallback callback, void* context);

    // The mappings onto espeak-ng's parameters: volume 0..100 to its 0..100 (100 its
    // normal loudness), rate -10..10 to 175 words a minute times 3^(rate/10).
    static int MapVolume(int volume);
    static int MapRate(int rate);
    // Renders a text to 16-bit mono at the given rate without playing it (true when
    // the voice produced samples). The voice the text was spoken with goes to voiceUsed.
    static bool Render(const std::string& text, int volume, int rate, const std::u16string& voiceId, int toRate,
                       std::vector<int16_t>& out, const plat::Event* stop = nullptr,
                       std::string* voiceUsed = nullptr);

protected:
    // On the speech thread; they must only signal.
    virtual void OnSpeechStartInputStream();
    virtual void OnSpeechEndInputStream();

private:
    class CKxSpeechPlayerThread : public CKxThread
    {
    public:
        explicit CKxSpeechPlayerThread(CKxSpeechPlayer* p) : m_player(p) {}

    protected:
        unsigned ThreadProc() override;

    private:
        CKxSpeechPlayer* m_player;
    };
    void Run(plat::Event* stop);

    CKxSpeechPlayerThread m_thread{this};
    std::atomic<bool> m_speaking{false};
    std::string m_text;
    std::u16string m_voice;
    int m_volume = 100;
    int m_rate = 0;
    KxAudioSinkPtr m_sink;
};
