// The pane of events as they happen: one line per event, the newest at the top, in the
// event's colour darkened to half, "*" before marked records. It keeps only as many
// lines as fit; older lines fall off the bottom. Only the event pump adds lines.
#pragma once

#include "site/events/Event.h"
#include "site/settings/Settings.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>

class CEventWnd : public QWidget
{
public:
    static constexpr QRgb kFill = 0xAFAFAF;

    explicit CEventWnd(QWidget* parent = nullptr);

    // The record the list font comes from (its second font); before UpdateFont.
    void SetSettings(const SETTINGS_DATA* settings) { m_settings = settings; }
    // Inserts a copy as the newest row, drops at most one row that no longer fits, and
    // asks for a paint (one for all the events of a pump pass).
    void AddEvent(const EVENT* ev);
    // Makes the font again from the record (start-up, Options OK) and repaints.
    void UpdateFont();

    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    // Rows added since the pane was made, also those fallen off since.
    int64_t GetAddedCount() const { return m_nAdded; }
    // Row 0 is the newest.
    const EVENT& GetRow(int i) const { return m_rows[static_cast<size_t>(i)]; }
    int GetRowHeight() const { return m_rowHeight; }
    // Rows of the client height, rounded down.
    int RowsThatFit() const { return height() / m_rowHeight; }
    const QFont& GetListFont() const { return m_font; }

    // "*" or a blank, then the FormatEvent text.
    static QString RowText(const EVENT& ev);
    // Each of red, green and blue halved.
    static QColor RowColor(COLORREF color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const SETTINGS_DATA* m_settings = nullptr;
    std::deque<EVENT> m_rows;
    QFont m_font;
    int m_rowHeight = 18;
    int64_t m_nAdded = 0;
};
