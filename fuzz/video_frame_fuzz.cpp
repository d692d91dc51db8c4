// Frame formats and buffers as a decoder could hand them over: a format, a width and a
// height from the first 9 bytes, then the buffer's bytes; the stride comes from the
// format, as on the streaming thread.
#include "core/base/KxLogCapture.h"
#include "video/stream/KxGst.h"

#include <cstdint>
#include <cstring>
#include <vector>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    KxGstInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    static const char* const formats[] = {"BGR", "RGB", "BGRx", "I420", "GRAY8", "NV12", "BGR", "UYVY"};
    int32_t w, h;
    std::memcpy(&w, data + 1, 4);
    std::memcpy(&h, data + 5, 4);
    // Sizes the caps accept (1 to 32767); the rest of int's range is refused by GStreamer.
    w = static_cast<int32_t>(static_cast<uint32_t>(w) % 40000u) - 100;
    h = static_cast<int32_t>(static_cast<uint32_t>(h) % 40000u) - 100;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, formats[data[0] & 7], "width",
                                        G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION, 10,
                                        1, nullptr);
    BITMAPINFOHEADER header;
    int stride = 0;
    if (KxGstHeaderFromCaps(caps, &header, &stride))
    {
        // The stride the decoder claims: its own, or one the fuzzer picks.
        if (data[0] & 8)
            stride = static_cast<int>(data[1]) - 8;
        std::vector<BYTE> scratch;
        if (const BYTE* bits = KxGstPackFrame(header, stride, data + 9, size - 9, scratch))
        {
            // Every byte a frame claims is really there.
            unsigned sum = 0;
            for (DWORD i = 0; i < header.biSizeImage; ++i)
                sum += bits[i];
            (void)sum;
        }
    }
    gst_caps_unref(caps);
    return 0;
}
