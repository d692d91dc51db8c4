// A report store filled with generated events: four sensors, an alarm with a picture
// every tenth event, one event a minute from a fixed day on.
#pragma once

#include "console/report/Report.h"
#include "console/report/tests/ReportFixture.h"
#include "core/gui/KxImageJPEG.h"

#include <QImage>

inline SYSTEMTIME ReportDay(int day, int hour = 0, int minute = 0)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    return st;
}

// Event i: minute i after 1 December 2026 00:00; sensor i % 4; an alarm with a picture
// when i % 10 == 0, else a secure, timeout or system reset in turn; from event first on.
inline void FillReport(CReport& report, int count, int first = 0)
{
    QImage pic(64, 48, QImage::Format_RGB888);
    pic.fill(QColor(200, 50, 50));
    CKxImageJPEG jpeg;
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = pic.width();
    bi.biHeight = -pic.height();
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    QImage bgr = pic.rgbSwapped();
    std::vector<uint8_t> bits;
    const int stride = (pic.width() * 3 + 3) & ~3;
    bits.resize(static_cast<size_t>(stride) * pic.height());
    for (int y = 0; y < pic.height(); ++y)
        std::memcpy(bits.data() + static_cast<size_t>(y) * stride, bgr.constScanLine(y),
                    static_cast<size_t>(pic.width()) * 3);
    jpeg.Create(&bi, bits.data(), 80);

    const uint64_t base = plat::FileTimeToU64(plat::SystemTimeToFileTime(ReportDay(1)));
    for (int i = first; i < first + count; ++i) {
        EVENT ev;
        ClearEvent(ev);
        const int k = i % 10;
        ev.kind = k == 0 ? EVENT_SENSOR_ALARM : k % 3 == 0 ? EVENT_SENSOR_SECURE
                                            : k % 3 == 1 ? EVENT_SENSOR_TIMEOUT
                                                         : EVENT_SYSTEM_RESET;
        ev.index = static_cast<WORD>(i % 4);
        ev.time = plat::U64ToFileTime(base + static_cast<uint64_t>(i) * 600000000ull);
        char text[64];
        std::snprintf(text, sizeof text, "event %d", i);
        SetEventText(ev, text);
        if (ev.kind == EVENT_SENSOR_ALARM) {
            EVENT_TARGET t{};
            t.angle = i % 360;
            t.distance = 50;
            SetEventPayload(ev, t);
        }
        report.Write(&ev);
        if (ev.kind == EVENT_SENSOR_ALARM && ev.reportKey != 0) {
            LARGE_INTEGER key;
            key.QuadPart = ev.reportKey;
            report.StoreImage(jpeg, &key);
        }
    }
}

inline void FourSensors(FakeReportSite& site)
{
    site.sensors = {{"North", 0.2f, 0.2f, 0}, {"East", 0.8f, 0.3f, 90}, {"South", 0.5f, 0.8f, 180}, {"Gate", 0.1f, 0.6f, 0}};
}
