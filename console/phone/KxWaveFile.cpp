/*
 * Turns a RIFF WAVE image into 8000 Hz 16-bit mono samples. LoadImage lets KxScanWave find the
 * format and the sound data within the bytes present, then keeps the whole image and a copy of the
 * data chunk. ConvertToPCM needs a successful load first: it takes call-format data as it is, and
 * otherwise has libsndfile decode the image through the memory callbacks, averages the channels
 * and calls KxResample. Afterwards m_samples, m_data and m_format describe the same sound.
 */
#include "console/phone/KxWaveFile.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters. The
// casts come before the shifts to keep the top byte out of a signed int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// libsndfile reads the image through these.
struct MemoryIo
{
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t IoLength(void* u) { return static_cast<MemoryIo*>(u)->size; }
sf_count_t IoSeek(sf_count_t off, int whence, void* u)
{
    auto* m = static_cast<MemoryIo*>(u);
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->size + off;
    // Keeping pos within 0 and size is what stops IoRead from computing a negative length or
    // reading outside the image.
    m->pos = std::clamp<sf_count_t>(p, 0, m->size);
    return m->pos;
}
sf_count_t IoRead(void* ptr, sf_count_t n, void* u)
{
    auto* m = static_cast<MemoryIo*>(u);
    // At the end of the image this is 0, which the decoder sees as the end of the file.
    const sf_count_t k = std::min(n, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<size_t>(k));
    m->pos += k;
    return k;
}
// Only fills the slot in the callback table, as the image is opened for reading.
sf_count_t IoWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t IoTell(void* u) { return static_cast<MemoryIo*>(u)->pos; }

} // namespace

bool KxScanWave(const uint8_t* data, size_t size, KxWaveLayout& out, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    out = KxWaveLayout();
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail("no RIFF WAVE header");
    // The RIFF size is trusted only as far as the file goes.
    const size_t end = std::min<size_t>(size, 8 + static_cast<size_t>(Le32(data + 4)));
    bool haveFmt = false;
    size_t pos = 12;
    // A chunk header takes 8 bytes, so body cannot pass end and the subtraction for avail cannot
    // wrap.
    while (pos + 8 <= end) {
        const uint8_t* id = data + pos;
        const size_t declared = Le32(data + pos + 4);
        const size_t body = pos + 8;
        const size_t avail = end - body;
        // A chunk that claims more than is there is cut to what is there: 5000 declared with 1200
        // left gives 1200, so a recording cut short still loads.
        const size_t len = std::min(declared, avail);
        if (std::memcmp(id, "fmt ", 4) == 0 && !haveFmt) {
            // The 16 bytes read below must be both claimed by the chunk and present in the image.
            if (declared < 16 || avail < 16)
                return fail("short fmt chunk");
            const uint8_t* f = data + body;
            out.format.formatTag = Le16(f);
            out.format.channels = Le16(f + 2);
            out.format.samplesPerSec = Le32(f + 4);
            out.format.avgBytesPerSec = Le32(f + 8);
            out.format.blockAlign = Le16(f + 12);
            out.format.bitsPerSample = Le16(f + 14);
            out.fmtSize = len;
            haveFmt = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFmt)
                return fail("data chunk before the fmt chunk");
            if (len == 0)
                return fail("empty data chunk");
            out.dataOffset = body;
            out.dataSize = len;
            return true;
        }
        // Chunks are padded to an even size.
        const size_t step = declared + (declared & 1);
        // A 7-byte chunk steps over 8 bytes. The step is compared with the bytes left before pos
        // moves, so pos cannot pass end.
        if (step > end - body)
            break;
        pos = body + step;
    }
    return fail(haveFmt ? "no data chunk" : "no fmt chunk");
}

bool CKxWaveFile::Load(const char* path)
{
    Free();
    std::vector<uint8_t> image;
    if (!path || !plat::ReadFile(path, image, kMaxFileSize)) {
        // errno is picked up before the logging can change it; a null path is reported as a
        // missing file.
        const int err = path ? errno : ENOENT;
        CKxLogger::Log(0, KX_ERROR, this, "CKxWaveFile::Load", "Can't read <%s>: %s", path ? path : "",
                       plat::FileErrorText(err));
        return false;
    }
    return LoadImage(image.data(), image.size());
}

bool CKxWaveFile::LoadImage(const uint8_t* data, size_t size)
{
    // Done before the scan, so a rejected image leaves the object empty and not with the previous
    // sound.
    Free();
    KxWaveLayout layout;
    std::string why;
    if (!KxScanWave(data, size, layout, &why)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxWaveFile::Load", "Not a usable wave file: %s", why.c_str());
        return false;
    }
    m_format = layout.format;
    m_hasFormat = true;
    // libsndfile needs the headers too, so the whole image is kept. The copy of the data chunk
    // serves call-format files directly and sets the limit for decoding the others.
    m_image.assign(data, data + size);
    m_data.assign(data + layout.dataOffset, data + layout.dataOffset + layout.dataSize);
    return true;
}

void CKxWaveFile::Free()
{
    m_format = KxWaveFormat();
    m_hasFormat = false;
    m_image.clear();
    m_data.clear();
    m_samples.clear();
}

bool CKxWaveFile::IsCallFormat() const
{
    // The byte rate and the block alignment are not compared.
    return m_format.formatTag == 1 && m_format.channels == 1 && m_format.samplesPerSec == 8000 &&
           m_format.bitsPerSample == 16;
}

bool KxResample(const std::vector<float>& in, int fromRate, int toRate, std::vector<int16_t>& out)
{
    // Emptied first, so a failure leaves no samples behind.
    out.clear();
    if (fromRate <= 0 || toRate <= 0)
        return false;
    std::vector<float> res;
    if (fromRate == toRate) {
        res = in;
    } else {
        const double ratio = static_cast<double>(toRate) / fromRate;
        // Room for the rounded-up length and 16 frames more: 1000 frames from 22050 to 8000 Hz
        // give 363 + 16 = 379. The resize after the call cuts this to the frames really made.
        res.resize(static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = static_cast<long>(in.size());
        d.data_out = res.data();
        d.output_frames = static_cast<long>(res.size());
        d.src_ratio = ratio;
        const int rc = src_simple(&d, SRC_SINC_FASTEST, 1);
        if (rc != 0) {
            CKxLogger::Log(0, KX_ERROR, nullptr, "KxResample", "src_simple failed with %d(%s)", rc, src_strerror(rc));
            return false;
        }
        res.resize(static_cast<size_t>(d.output_frames_gen));
    }
    out.resize(res.size());
    // Clamped before the cast because a resampler can overshoot the range. 0.5 becomes 16384, -1.0
    // becomes -32768, and 1.0 is held to 32767, the largest value that fits.
    for (size_t i = 0; i < res.size(); ++i)
        out[i] = static_cast<int16_t>(std::lrint(std::clamp(res[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    return true;
}

bool CKxWaveFile::ConvertToPCM()
{
    // A cut call-format file can end in half a sample: it is no sound, and the sizes must
    // agree.
    if (m_hasFormat && IsCallFormat() && m_data.size() % 2)
        m_data.pop_back();
    // A call-format chunk of a single byte has become empty above and is refused here.
    if (m_data.empty() || !m_hasFormat) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxWaveFile::ConvertToPCM", "No data for conversion");
        return false;
    }
    if (IsCallFormat()) {
        // Samples already present mean an earlier conversion. It left m_format in the call format,
        // so a repeated call ends here and changes nothing.
        if (m_samples.empty()) {
            m_samples.resize(m_data.size() / 2);
            for (size_t i = 0; i < m_samples.size(); ++i)
                m_samples[i] = static_cast<int16_t>(Le16(&m_data[2 * i]));
        }
        return true;
    }
    // The decoder keeps a pointer to io and reads m_image through it, so both must stay unchanged
    // until sf_close.
    MemoryIo io{m_image.data(), static_cast<sf_count_t>(m_image.size()), 0};
    SF_VIRTUAL_IO vio{IoLength, IoSeek, IoRead, IoWrite, IoTell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, &io);
    if (!sf) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxWaveFile::ConvertToPCM", "sf_open_virtual fails <%s>",
                       sf_strerror(nullptr));
        return false;
    }
    std::vector<float> mono;
    // Checked before use: the channel count sizes the buffer and divides the sum, and the rate
    // goes into the resampling ratio.
    bool ok = info.channels > 0 && info.samplerate > 0;
    if (ok) {
        std::vector<float> frames(4096 * static_cast<size_t>(info.channels));
        for (;;) {
            const sf_count_t got = sf_readf_float(sf, frames.data(), 4096);
            if (got <= 0)
                break;
            for (sf_count_t i = 0; i < got; ++i) {
                float sum = 0;
                for (int c = 0; c < info.channels; ++c)
                    sum += frames[static_cast<size_t>(i * info.channels + c)];
                // The channels of a frame lie side by side and are averaged, which keeps the mix
                // in range: 0.5 and -0.1 give 0.2.
                mono.push_back(sum / static_cast<float>(info.channels));
            }
            // The data chunk caps what a lying header can make us hold.
            if (mono.size() > m_data.size() * 8 + 4096) {
                // A data chunk of 1000 bytes allows 12096 mono samples. The test follows each
                // block, so the excess is at most one block of 4096.
                ok = false;
                break;
            }
        }
    }
    sf_close(sf);
    std::vector<int16_t> out;
    if (!ok || mono.empty() || !KxResample(mono, info.samplerate, 8000, out) || out.empty()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxWaveFile::ConvertToPCM", "Conversion fails for %d Hz, %d channel(s)",
                       info.samplerate, info.channels);
        return false;
    }
    m_samples = std::move(out);
    // The bytes are rewritten from the samples, low byte first, so Data and Samples agree: 1000
    // samples make 2000 bytes.
    m_data.resize(m_samples.size() * 2);
    for (size_t i = 0; i < m_samples.size(); ++i) {
        const auto u = static_cast<uint16_t>(m_samples[i]);
        m_data[2 * i] = static_cast<uint8_t>(u);
        m_data[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    m_format = KxWaveFormat{1, 1, 8000, 16000, 2, 16};
    // With m_format now in the call format, a later call returns before the decoder and no longer
    // needs the image.
    m_image.clear();
    return true;
}
