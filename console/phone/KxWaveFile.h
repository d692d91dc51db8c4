// A RIFF WAVE file in memory, converted to the call's format: PCM 8000 Hz 16-bit mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KxWaveFormat
{
    uint16_t formatTag = 0; // 1 = PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Where the chunks of a RIFF WAVE image lie. Sizes are capped by the bytes present.
struct KxWaveLayout
{
    KxWaveFormat format;
    size_t fmtSize = 0;
    size_t dataOffset = 0;
    size_t dataSize = 0;
};

// Walks the chunks; false with a reason for anything but a "WAVE" form with a full
// "fmt " chunk (16 bytes at least) and a non-empty "data" chunk.
bool KxScanWave(const uint8_t* data, size_t size, KxWaveLayout& out, std::string* why);

class CKxWaveFile
{
public:
    CKxWaveFile() = default;
    virtual ~CKxWaveFile() = default;

    // Files larger than this are refused before reading.
    static constexpr size_t kMaxFileSize = 64u << 20;

    bool Load(const char* path);
    // Takes an image already in memory (the tests and the fuzz target).
    bool LoadImage(const uint8_t* data, size_t size);
    bool ConvertToPCM();
    void Free();

    bool IsEmpty() const { return m_data.empty(); }
    const KxWaveFormat& Format() const { return m_format; }
    // Bytes of the data chunk; after ConvertToPCM, 16-bit little-endian samples.
    const std::vector<uint8_t>& Data() const { return m_data; }
    size_t Size() const { return m_data.size(); }
    // The converted samples (empty before ConvertToPCM).
    const std::vector<int16_t>& Samples() const { return m_samples; }
    bool IsCallFormat() const;

private:
    KxWaveFormat m_format;
    bool m_hasFormat = false;
    std::vector<uint8_t> m_image; // the whole file, for the decoder
    std::vector<uint8_t> m_data;
    std::vector<int16_t> m_samples;
};

// Resamples 16-bit mono from one rate to another (libsamplerate); input as is when equal.
bool KxResample(const std::vector<float>& in, int fromRate, int toRate, std::vector<int16_t>& out);
