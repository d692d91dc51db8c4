// Where played sound goes: the sound card (ALSA), or a call's own audio path.
#pragma once

#include "platform/Event.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// 16-bit mono samples at Rate(). Writes block while the device is full; every wait also
// ends when abort is set (it is polled, never consumed).
class IKxAudioSink
{
public:
    virtual ~IKxAudioSink() = default;
    virtual int Rate() const = 0;
    virtual bool Write(const int16_t* samples, size_t count, plat::Event* abort) = 0;
    // Returns once everything written has been played; false when aborted or failed.
    virtual bool Drain(plat::Event* abort) = 0;
    // Discards what is queued and not played yet.
    virtual void Drop() = 0;
};
using KxAudioSinkPtr = std::shared_ptr<IKxAudioSink>;

// ALSA playback; "default" is the sound card, "null" plays into nothing.
class CKxAlsaSink : public IKxAudioSink
{
public:
    explicit CKxAlsaSink(std::string device = "default", int rate = 8000);
    ~CKxAlsaSink() override;
    // Opening never waits for a busy device. With why, a failure is not logged here: the
    // caller tells it (why gets ALSA's reason).
    bool Open(std::string* why = nullptr);
    void Close();
    int Rate() const override { return m_rate; }
    bool Write(const int16_t* samples, size_t count, plat::Event* abort) override;
    bool Drain(plat::Event* abort) override;
    void Drop() override;

private:
    std::string m_device;
    int m_rate;
    void* m_pcm = nullptr; // snd_pcm_t
    std::mutex m_mutex;
};

// A call's audio in memory: keeps every sample written. Held, a drain waits until
// Release, so a test decides when a playing ends.
class CKxMemorySink : public IKxAudioSink
{
public:
    explicit CKxMemorySink(int rate = 8000) : m_rate(rate) {}
    int Rate() const override { return m_rate; }
    bool Write(const int16_t* samples, size_t count, plat::Event* abort) override;
    bool Drain(plat::Event* abort) override;
    void Drop() override {}

    void SetHold(bool on);
    // Ends the drain that waits now (or the next one).
    void Release();
    std::vector<int16_t> Samples() const;
    size_t SampleCount() const;
    int Drains() const;
    // True while a drain waits for Release.
    bool IsHolding() const;

private:
    int m_rate;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    bool m_hold = false;
    int m_released = 0;
    int m_drains = 0;
    bool m_waiting = false;
    plat::Event m_release{false, false};
};
