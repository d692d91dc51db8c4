/*
 * Paints one movie frame with QPainter from the clip number and the time alone, so the same pair
 * gives the same scene again. DrawFrame asks IntruderAt for a site position, turns it into a
 * picture point with ToPicture, and scales the figure by how low that point lies. The scenery goes
 * down first, the figure next and the texts last, since later strokes cover earlier ones. Nothing
 * is kept between calls.
 */
#include "tools/demomovies/DemoScene.h"

#include "core/base/KxLogger.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

KX_BUILD_STAMP();

namespace demo {

namespace {
constexpr int kHorizon = 96;
constexpr int kFence = 130; // the fence's foot
const QColor kJacket(220, 30, 30);
} // namespace

bool IntruderAt(int clip, double t, double* x, double* y)
{
    const double start = clip == 0 ? 42.0 : 20.0;
    // x and y stay unwritten here, so a caller may read them only after true.
    if (t < start)
        return false;
    // The generator's own path and constant.
    const double px = clip == 0 ? t - 75.0 : 60.0 - t;
    *x = px;
    *y = -20.0 * std::cos(px * 0.0157075);
    return true;
}

// Clip 0 at 42 s: x is 42 - 75 = -33 and y about -17.37, so px is 160 - 99 = 61 and py is 150 +
// 2.37 * 12, rounded to 178. Points outside the picture are not clamped.
void ToPicture(double x, double y, int* px, int* py)
{
    // 3 pixels a metre across; the nearer the camera (y towards -20), the lower.
    *px = static_cast<int>(std::lround(kWidth / 2 + x * 3.0));
    *py = static_cast<int>(std::lround(kFence + 20 + (-y - 15.0) * 12.0));
}

void DrawFrame(QImage& frame, int clip, double t)
{
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Sky and ground.
    p.fillRect(0, 0, kWidth, kHorizon, QColor(120, 150, 190));
    QLinearGradient ground(0, kHorizon, 0, kHeight);
    ground.setColorAt(0, QColor(90, 110, 70));
    ground.setColorAt(1, QColor(60, 80, 40));
    p.fillRect(0, kHorizon, kWidth, kHeight - kHorizon, ground);
    // The fence: posts and three wires.
    p.setPen(QPen(QColor(70, 70, 70), 2));
    for (int x = 4; x < kWidth; x += 24)
        p.drawLine(x, kFence, x, kFence - 34);
    p.setPen(QPen(QColor(160, 160, 160), 1));
    for (int k = 0; k < 3; ++k)
        p.drawLine(0, kFence - 8 - k * 11, kWidth, kFence - 8 - k * 11);

    // The intruder: legs, a red jacket and a head, scaled by nearness.
    double x, y;
    if (IntruderAt(clip, t, &x, &y))
    {
        int fx, fy;
        ToPicture(x, y, &fx, &fy);
        // Feet at row 178 give 1.08, and at row 210, the nearest point of the path, 1.4.
        const double s = 0.6 + (fy - kFence) / 100.0;
        const double stride = std::sin(t * 6.0) * 5 * s;
        p.setPen(QPen(QColor(30, 30, 40), 3 * s));
        p.drawLine(QPointF(fx, fy - 18 * s), QPointF(fx - stride, fy));
        p.drawLine(QPointF(fx, fy - 18 * s), QPointF(fx + stride, fy));
        p.setPen(Qt::NoPen);
        p.setBrush(kJacket);
        p.drawRect(QRectF(fx - 6 * s, fy - 38 * s, 12 * s, 21 * s));
        p.setBrush(QColor(230, 190, 160));
        p.drawEllipse(QPointF(fx, fy - 43 * s), 4.5 * s, 4.5 * s);
    }

    // Clock and label.
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(14);
    p.setFont(font);
    // Rounded, since a product just under a whole tenth would otherwise show the tenth before.
    // 75.4 s is 754 tenths and reads 00:01:15.4.
    const int tenths = static_cast<int>(std::lround(t * 10.0));
    char clock[32];
    std::snprintf(clock, sizeof clock, "00:%02d:%02d.%d", tenths / 600, (tenths / 10) % 60, tenths % 10);
    p.setPen(Qt::black);
    p.drawText(QPoint(7, 19), QString::fromLatin1(clock));
    p.setPen(Qt::white);
    p.drawText(QPoint(6, 18), QString::fromLatin1(clock));
    const QString label = clip == 0 ? QStringLiteral("DEMO 1") : QStringLiteral("DEMO 2");
    p.setPen(Qt::black);
    p.drawText(QRect(0, 5, kWidth - 5, 20), Qt::AlignRight | Qt::AlignTop, label);
    p.setPen(QColor(255, 255, 0));
    p.drawText(QRect(0, 4, kWidth - 6, 20), Qt::AlignRight | Qt::AlignTop, label);
}

} // namespace demo
