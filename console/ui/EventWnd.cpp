/*
 * Shows events as rows of text, newest on top, in a colour at half brightness. Each added event is
 * copied to the front of the list and may push out the oldest row, and painting walks the list
 * downwards until the widget is full. Font and row height are computed together, so the row count
 * and the drawing agree.
 */
#include "console/ui/EventWnd.h"

#include "console/ui/LogFont.h"
#include "core/base/KxLogger.h"
#include "core/gui/KxGdi.h"

#include <QMouseEvent>
#include <QPainter>

#include <string>

KX_BUILD_STAMP();

CEventWnd::CEventWnd(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the fill covers every pixel
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::ArrowCursor);
    UpdateFont();
}

QString CEventWnd::RowText(const EVENT& ev)
{
    std::string text;
    FormatEvent(&ev, text);
    return QString::fromLatin1(ev.mark ? "*" : " ") + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor CEventWnd::RowColor(COLORREF color)
{
    // Halves all three channels in one shift; the mask clears the bit each passes to its
    // neighbour. 0x00FF00 becomes 0x007F80, then 0x007F00.
    return KxColor((color >> 1) & 0x7F7F7F);
}

void CEventWnd::UpdateFont()
{
    const LOGFONTA lf = m_settings ? m_settings->fontEvents : DefaultLogFont();
    if (lf.lfHeight < -256 || lf.lfHeight > 256)
        CKxLogger::Log(0, KX_WARNING, this, "CEventWnd::UpdateFont", "Font height %ld held to %d",
                       static_cast<long>(lf.lfHeight), LogFontPixelHeight(lf));
    m_font = LogFontToQFont(lf);
    m_rowHeight = LogFontPixelHeight(lf) + 2;
    update();
}

void CEventWnd::AddEvent(const EVENT* ev)
{
    if (!ev)
        return;
    m_rows.push_front(*ev);
    ++m_nAdded;
    // Ends the copied text in any case, since formatting reads it later.
    m_rows.front().text[KX_EVENT_TEXT] = '\0';
    // Only one row goes per event: after a shrink the surplus leaves one at a time.
    if (GetRowCount() > RowsThatFit())
        m_rows.pop_back();
    // One paint after the pump's pass, however many events it listed.
    update();
}

void CEventWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(kFill));
    p.setFont(m_font);
    const int ascent = p.fontMetrics().ascent();
    int y = 1;
    for (const EVENT& ev : m_rows) {
        if (y >= height())
            break;
        p.setPen(RowColor(ev.color));
        // A point given to drawText is the baseline, hence the ascent.
        p.drawText(QPoint(1, y + ascent), RowText(ev));
        y += m_rowHeight;
    }
}

void CEventWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}
