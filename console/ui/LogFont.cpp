/*
 * Turns the record's LOGFONTA into a QFont for drawing, and a chosen QFont back into a LOGFONTA.
 * Both directions work in whole pixels from 1 to 256, so a size in that range comes back with the
 * same magnitude. The way back starts from a base record, because a QFont does not carry all the
 * fields of a LOGFONTA.
 */
#include "console/ui/LogFont.h"

#include "core/base/KxLogger.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace {

constexpr int kMaxPixels = 256;
constexpr int kDefaultPixels = 16;
constexpr BYTE kFixedPitch = 1;
constexpr BYTE kFamilyModern = 0x30;

} // namespace

int LogFontPixelHeight(const LOGFONTA& lf)
{
    const int64_t h = lf.lfHeight; // widened: -INT_MIN does not fit an int
    if (h == 0)
        return kDefaultPixels;
    return static_cast<int>(std::min<int64_t>(h < 0 ? -h : h, kMaxPixels));
}

QFont LogFontToQFont(const LOGFONTA& lf)
{
    // A face name may fill the whole array with no terminator, so the length is bounded by the
    // array.
    const size_t n = ::strnlen(lf.lfFaceName, sizeof lf.lfFaceName);
    QFont font(QString::fromLatin1(lf.lfFaceName, static_cast<qsizetype>(n)));
    font.setPixelSize(LogFontPixelHeight(lf));
    const int weight = lf.lfWeight <= 0 ? 400 : std::min<LONG>(lf.lfWeight, 1000);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    if ((lf.lfPitchAndFamily & 3) == kFixedPitch || (lf.lfPitchAndFamily & 0xF0) == kFamilyModern) {
        font.setFixedPitch(true);
        font.setStyleHint(QFont::TypeWriter);
    }
    return font;
}

LOGFONTA QFontToLogFont(const QFont& font, const LOGFONTA& base)
{
    LOGFONTA lf = base;
    int pixels = font.pixelSize();
    if (pixels <= 0) { // a point size, at the screen's resolution
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // 12 points at 96 dpi give 12 * 96 / 72 = 16 pixels.
        pixels = static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0));
    }
    // The clamp comes before the sign, so the stored height lies between -256 and -1.
    lf.lfHeight = -std::clamp(pixels, 1, kMaxPixels);
    lf.lfWidth = 0;
    lf.lfEscapement = 0;
    lf.lfOrientation = 0;
    lf.lfWeight = static_cast<LONG>(font.weight());
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    const QByteArray face = font.family().toLatin1();
    // The array was zeroed above, so stopping one byte short of its size leaves a terminator.
    std::memcpy(lf.lfFaceName, face.constData(), std::min<size_t>(face.size(), sizeof lf.lfFaceName - 1));
    return lf;
}
