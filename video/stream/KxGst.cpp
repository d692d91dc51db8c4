/*
 * Starts GStreamer, turns raw BGR frames into bitmaps and keeps the wait for a state change
 * bounded. The header and stride that KxGstHeaderFromCaps reads from the caps are what
 * KxGstPackFrame needs for the buffers of that format. KxGstPopError can be called after a failed
 * state change to find its cause.
 */
#include "video/stream/KxGst.h"

#include "core/base/KxLogger.h"

#include <gst/video/video.h>

#include <cstring>
#include <mutex>

KX_BUILD_STAMP();

BOOL KxGstInit()
{
    static std::once_flag once;
    static BOOL ok = FALSE;
    // A failed start is final: the result is kept, and later calls return it without trying again.
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error) ? TRUE : FALSE;
        if (!ok)
        {
            CKxLogger::Log(0, KX_ERROR, nullptr, "KxGstInit", "gst_init failed: %s",
                           error && error->message ? error->message : "");
        }
        if (error)
            g_error_free(error);
    });
    return ok;
}

BOOL KxGstHeaderFromCaps(const GstCaps* caps, BITMAPINFOHEADER* header, int* stride)
{
    if (!caps || !header)
        return FALSE;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
        return FALSE;
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    const DWORD dibStride = DibStride(w, 24);
    // The signs are tested first, because a negative height would turn huge in the unsigned
    // product. The 1 GiB cap keeps the image size well within 32 bits.
    if (w <= 0 || h <= 0 || dibStride == 0 || static_cast<unsigned long long>(dibStride) * h > 0x40000000ull)
        return FALSE;
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof(BITMAPINFOHEADER);
    hd.biWidth = w;
    hd.biHeight = -h; // GStreamer rows run top-down
    hd.biPlanes = 1;
    hd.biBitCount = 24;
    hd.biCompression = BI_RGB;
    hd.biSizeImage = dibStride * static_cast<DWORD>(h);
    *header = hd;
    if (stride)
        *stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    return TRUE;
}

// A copy needs (rows - 1) * stride + row bytes of input: 4 pixels by 2 rows at stride 16 take 16 +
// 12 = 28 bytes and fill 24 in scratch. The result points into data or into scratch, so it is
// valid only while that memory stays unchanged.
const BYTE* KxGstPackFrame(const BITMAPINFOHEADER& header, int stride, const BYTE* data, size_t size,
                           std::vector<BYTE>& scratch)
{
    if (!data || header.biWidth <= 0 || header.biHeight >= 0 || header.biBitCount != 24 || stride <= 0)
        return nullptr;
    const size_t dibStride = DibStride(header.biWidth, 24);
    const size_t rows = static_cast<size_t>(-static_cast<long long>(header.biHeight));
    const size_t rowBytes = static_cast<size_t>(header.biWidth) * 3;
    if (dibStride == 0 || rowBytes > static_cast<size_t>(stride) || header.biSizeImage != dibStride * rows)
        return nullptr;
    if (static_cast<size_t>(stride) == dibStride)
        return size >= header.biSizeImage ? data : nullptr;
    // The last row needs only its pixels, not its padding.
    if ((size - rowBytes) / static_cast<size_t>(stride) < rows - 1 || size < rowBytes)
        return nullptr;
    scratch.assign(header.biSizeImage, 0);
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(scratch.data() + y * dibStride, data + y * static_cast<size_t>(stride), rowBytes);
    return scratch.data();
}

BOOL KxGstSetState(GstElement* element, GstState state, int tries, int stepMs)
{
    if (!element)
        return FALSE;
    if (gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE)
        return FALSE;
    for (int i = 0; i < tries; ++i)
    {
        GstState now = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn r =
            gst_element_get_state(element, &now, nullptr, static_cast<GstClockTime>(stepMs) * GST_MSECOND);
        if (r == GST_STATE_CHANGE_FAILURE)
            return FALSE;
        // A live source reports NO_PREROLL when paused, since it gives no data until it plays, so
        // that counts as settled. A timeout reports ASYNC instead and uses up one try.
        if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL)
            return now == state ? TRUE : FALSE;
    }
    return FALSE;
}

std::string KxGstPopError(GstElement* element)
{
    std::string text;
    GstBus* bus = element ? gst_element_get_bus(element) : nullptr;
    if (!bus)
        return text;
    // The filter discards other messages on its way, and the loop runs on until the bus is empty,
    // so an end-of-stream message waiting there is lost too. Only the first text that is not empty
    // is kept.
    while (GstMessage* msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING)))
    {
        if (text.empty())
        {
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
                gst_message_parse_error(msg, &error, &debug);
            else
                gst_message_parse_warning(msg, &error, &debug);
            if (error && error->message)
                text = error->message;
            if (error)
                g_error_free(error);
            g_free(debug);
        }
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    return text;
}
