/*
 * Lets the operator search the stored events and look at the pictures and the map position of each
 * one. Search turns the input fields into a query, fills the table's model and selects the first
 * row. From then on a change of row drives the rest: OnSelectionChanged loads the event's pictures
 * and LoadMap draws its period's map with the marks of the other positioned events found. Event
 * pointers lead into the model's rows, so they hold only until the next SetRows. The key of the
 * pictures and the period of the map are remembered, to avoid reading either again while the
 * selection stays on it.
 */
#include "console/report/ReportBrowserDlg.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Clock.h"
#include "report/KxReport.h"
#include "site/events/Event.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>

KX_BUILD_STAMP();

namespace {

QString FormatTime(uint64_t ft)
{
    const SYSTEMTIME st = plat::FileTimeToSystemTime(plat::U64ToFileTime(ft));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u:%02u", st.wMonth, st.wDay, st.wYear, st.wHour,
                  st.wMinute, st.wSecond);
    return QString::fromLatin1(buf);
}

// Drops the milliseconds; the query works in whole seconds.
QDateTime ToDateTime(const SYSTEMTIME& st)
{
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond));
}

// Copies the fields digit by digit without shifting them for a time zone. FormatTime shows stored
// times in the same plain way, so the limits typed in match the times in the table.
uint64_t ToFileTime(const QDateTime& dt)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(dt.date().year());
    st.wMonth = static_cast<WORD>(dt.date().month());
    st.wDay = static_cast<WORD>(dt.date().day());
    st.wHour = static_cast<WORD>(dt.time().hour());
    st.wMinute = static_cast<WORD>(dt.time().minute());
    st.wSecond = static_cast<WORD>(dt.time().second());
    return plat::FileTimeToU64(plat::SystemTimeToFileTime(st));
}

} // namespace

// Replaces rows, sensor names and kind names together within one reset, so the view cannot pair
// new rows with old names. Pointers obtained from Row become invalid here. The reset also drops
// the table's current row without a currentRowChanged signal, so the caller has to refresh the
// picture and the map itself.
void CReportEventModel::SetRows(std::vector<REPORT_EVENT>&& rows,
                                std::map<int64_t, std::vector<std::string>>&& sensors,
                                std::map<int, std::string>&& kinds)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_sensors = std::move(sensors);
    m_kinds = std::move(kinds);
    endResetModel();
}

// Gives null for a row out of range, including the -1 of an invalid index, which is how callers
// learn that nothing is selected.
const REPORT_EVENT* CReportEventModel::Row(int row) const
{
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

// Looks the name up in the event's own period, because the same index can carry another name in
// another period. When the period has no names or its list is too short, the number itself is
// shown, as "#12" for sensor 12.
std::string CReportEventModel::SensorName(const REPORT_EVENT& ev) const
{
    if (!ev.withSensor)
        return std::string();
    const auto it = m_sensors.find(ev.period);
    if (it != m_sensors.end() && ev.sensor < it->second.size())
        return it->second[ev.sensor];
    return "#" + std::to_string(ev.sensor);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int CReportEventModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CReportEventModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

// The tooltip asks this same method for the display text, so a cell and its tooltip cannot differ.
// An unknown event kind appears as its number, and an event without pictures leaves its cell blank
// instead of showing 0.
QVariant CReportEventModel::data(const QModelIndex& index, int role) const
{
    const REPORT_EVENT* ev = Row(index.row());
    // A cell cut short by its column shows its whole text under the mouse.
    if (role == Qt::ToolTipRole && index.column() != COL_IMAGES)
        return data(index, Qt::DisplayRole);
    if (!ev || role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case COL_TIME: return FormatTime(ev->time);
    case COL_EVENT: {
        const auto it = m_kinds.find(ev->kind);
        return it != m_kinds.end() ? QString::fromStdString(it->second) : QString::number(ev->kind);
    }
    case COL_SENSOR: return QString::fromStdString(SensorName(*ev));
    case COL_TEXT: return QString::fromStdString(ev->text);
    case COL_IMAGES: return ev->images > 0 ? QVariant(ev->images) : QVariant();
    default: return QVariant();
    }
}

QVariant CReportEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // Indexed by column number, so the order must follow the COL_ constants.
    static const char* const kNames[COL_COUNT] = {"Time", "Event", "Sensor", "Text", "Pictures"};
    return section >= 0 && section < COL_COUNT ? QVariant(QString::fromLatin1(kNames[section])) : QVariant();
}

CReportMapView::CReportMapView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(200, 150);
}

// Marks are points of the unit square, with (0, 0) at the map's top left corner. The value of
// selected is an index into marks, not a table row, and -1 means that no mark stands out.
void CReportMapView::SetMap(const QImage& map, std::vector<QPointF>&& marks, int selected)
{
    m_map = map;
    m_marks = std::move(marks);
    m_selected = selected;
    update();
}

// The largest rectangle with the map's proportions that fits the widget, centred. For a map of
// 1000 by 500 in a widget of 400 by 300, the full width gives a height of 200 and a top edge at
// 50. In a widget of 400 by 100 that height is too much, so the height becomes 100, the width 200
// and the left edge 100.
QRectF CReportMapView::MapRect() const
{
    if (m_map.isNull() || m_map.height() == 0)
        return QRectF();
    const double aspect = static_cast<double>(m_map.width()) / m_map.height();
    double w = width();
    double h = w / aspect;
    if (h > height()) {
        h = height();
        w = h * aspect;
    }
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

// Goes through MapRect so that marks stay on their spot when the widget is resized. With the
// rectangle at (0, 50) and 400 by 200 in size, the point (0.5, 0.25) lands on (200, 100).
QPointF CReportMapView::ToWidget(const QPointF& unit) const
{
    const QRectF r = MapRect();
    return QPointF(r.left() + unit.x() * r.width(), r.top() + unit.y() * r.height());
}

void CReportMapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Returns before any mark is drawn: without a map there is no rectangle to place marks in.
    if (m_map.isNull()) {
        p.setPen(Qt::gray);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("No map stored"));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(MapRect(), m_map);
    for (int i = 0; i < static_cast<int>(m_marks.size()); ++i) {
        if (i == m_selected)
            continue;
        const QPointF c = ToWidget(m_marks[static_cast<size_t>(i)]);
        p.setPen(QPen(QColor(255, 255, 0), 1));
        p.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
        p.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
    }
    // Drawn after the others, larger and in red, so that a crowd of marks cannot cover it.
    if (m_selected >= 0 && m_selected < static_cast<int>(m_marks.size())) {
        const QPointF c = ToWidget(m_marks[static_cast<size_t>(m_selected)]);
        p.setPen(QPen(QColor(255, 0, 0), 2));
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
    }
}

// Builds the widgets and fills the choices, but runs no search. The report may be null: the
// choices then hold only their "all" entries, and Search says that the store cannot be read.
CReportBrowserDlg::CReportBrowserDlg(CKxReport* report, QWidget* parent)
    : QDialog(parent)
    , m_pReport(report)
{
    setWindowTitle(QStringLiteral("Report"));
    m_pFrom = new QDateTimeEdit(this);
    m_pTo = new QDateTimeEdit(this);
    for (QDateTimeEdit* e : {m_pFrom, m_pTo}) {
        e->setDisplayFormat(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    // Today's events by default.
    const SYSTEMTIME now = plat::GetClock().LocalTime();
    SYSTEMTIME start = now;
    start.wHour = start.wMinute = start.wSecond = start.wMilliseconds = 0;
    m_pFrom->setDateTime(ToDateTime(start));
    // The range runs from midnight today to midnight tomorrow.
    m_pTo->setDateTime(ToDateTime(start).addDays(1));

    m_pKind = new QComboBox(this);
    m_pSensor = new QComboBox(this);
    // The -1 stored with the first entry of both lists is what Search passes on in the query when
    // no single kind or sensor is chosen.
    m_pKind->addItem(QStringLiteral("- ALL EVENTS -"), -1);
    m_pSensor->addItem(QStringLiteral("- ALL SENSORS -"), -1);
    int64_t period = 0;
    // The choices come from the last period alone. A kind or sensor known only to an older period
    // cannot be picked here, though its events still turn up under the "all" entries.
    if (m_pReport && m_pReport->GetLastPeriod(period) && period != 0) {
        std::vector<REPORT_FILTER> filters;
        if (m_pReport->ReadFilters(period, filters))
            for (const REPORT_FILTER& f : filters)
                m_pKind->addItem(QString::fromStdString(f.name), static_cast<int>(f.kind));
        std::vector<REPORT_SENSOR> sensors;
        if (m_pReport->ReadSensors(period, sensors))
            for (const REPORT_SENSOR& s : sensors)
                m_pSensor->addItem(QString::fromStdString(s.name), s.index);
    }
    m_pSearch = new QPushButton(QStringLiteral("Search"), this);
    m_pSearch->setDefault(true);

    m_pTable = new QTableView(this);
    // Must come before the column widths, which need the model's columns to exist, and before the
    // connection to selectionModel() below, because setModel gives the view a new selection model.
    m_pTable->setModel(&m_model);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->verticalHeader()->hide();
    m_pTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Every column can be widened by the operator (a double click on its edge fits it).
    QHeaderView* header = m_pTable->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics fm = fontMetrics();
    m_pTable->setColumnWidth(CReportEventModel::COL_TIME, fm.horizontalAdvance("00/00/0000 00:00:00") + 16);
    m_pTable->setColumnWidth(CReportEventModel::COL_EVENT, fm.horizontalAdvance("Socket communication") + 16);
    m_pTable->setColumnWidth(CReportEventModel::COL_SENSOR, fm.horizontalAdvance("Sensor name") + 16);
    m_pTable->setColumnWidth(CReportEventModel::COL_TEXT, fm.averageCharWidth() * 40);
    m_pTable->setColumnWidth(CReportEventModel::COL_IMAGES, fm.horizontalAdvance("Pictures") + 16);
    m_pCount = new QLabel(this);

    m_pPicture = new QLabel(this);
    // Fixed, because LoadPicture scales each picture to the label's size. A label that followed
    // its content would change that size from one picture to the next.
    m_pPicture->setFixedSize(320, 240);
    m_pPicture->setAlignment(Qt::AlignCenter);
    m_pPicture->setStyleSheet(QStringLiteral("background: black; color: gray"));
    m_pPictureText = new QLabel(this);
    auto* prev = new QPushButton(QStringLiteral("<"), this);
    auto* next = new QPushButton(QStringLiteral(">"), this);
    m_pMap = new CReportMapView(this);

    auto* query = new QGridLayout;
    query->addWidget(new QLabel(QStringLiteral("From"), this), 0, 0);
    query->addWidget(m_pFrom, 0, 1);
    query->addWidget(new QLabel(QStringLiteral("To"), this), 0, 2);
    query->addWidget(m_pTo, 0, 3);
    query->addWidget(new QLabel(QStringLiteral("Event"), this), 1, 0);
    query->addWidget(m_pKind, 1, 1);
    query->addWidget(new QLabel(QStringLiteral("Sensor"), this), 1, 2);
    query->addWidget(m_pSensor, 1, 3);
    query->addWidget(m_pSearch, 0, 4, 2, 1);

    auto* pictureRow = new QHBoxLayout;
    pictureRow->addWidget(prev);
    pictureRow->addWidget(m_pPictureText, 1, Qt::AlignCenter);
    pictureRow->addWidget(next);
    auto* side = new QVBoxLayout;
    side->addWidget(m_pPicture);
    side->addLayout(pictureRow);
    side->addWidget(m_pMap, 1);

    auto* left = new QVBoxLayout;
    left->addLayout(query);
    left->addWidget(m_pTable, 1);
    left->addWidget(m_pCount);
    auto* body = new QHBoxLayout;
    body->addLayout(left, 1);
    body->addLayout(side);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* top = new QVBoxLayout(this);
    top->addLayout(body, 1);
    top->addWidget(buttons);
    resize(1000, 640);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pSearch, &QPushButton::clicked, this, [this] { Search(); });
    connect(prev, &QPushButton::clicked, this, [this] { ShowPicture(-1); });
    connect(next, &QPushButton::clicked, this, [this] { ShowPicture(1); });
    // Covers the mouse and the keyboard alike, since both move the current row.
    connect(m_pTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { OnSelectionChanged(); });
}

CReportBrowserDlg::~CReportBrowserDlg() = default;

// Only sets the fields; the caller starts the search. A kind or sensor missing from the lists
// falls back to entry 0, which widens the query to all of them.
void CReportBrowserDlg::SetQuery(const SYSTEMTIME& from, const SYSTEMTIME& to, int kind, int sensor)
{
    m_pFrom->setDateTime(ToDateTime(from));
    m_pTo->setDateTime(ToDateTime(to));
    const int k = m_pKind->findData(kind);
    m_pKind->setCurrentIndex(k < 0 ? 0 : k);
    const int s = m_pSensor->findData(sensor);
    m_pSensor->setCurrentIndex(s < 0 ? 0 : s);
}

// Returns the number of rows listed, which is at most kMaxRows, 0 for an empty range or no match,
// and -1 when the store cannot be read.
int CReportBrowserDlg::Search()
{
    if (m_pFrom->dateTime() >= m_pTo->dateTime()) {
        // Nothing can match: say so rather than list "0 events" as if the store had none.
        m_model.SetRows({}, {}, {});
        m_pCount->setText(m_pFrom->dateTime() > m_pTo->dateTime()
                              ? QStringLiteral("The range is empty: From is later than To.")
                              : QStringLiteral("The range is empty: From and To are the same time."));
        ClearPicture();
        LoadMap(nullptr);
        return 0;
    }
    REPORT_QUERY q;
    q.from = ToFileTime(m_pFrom->dateTime());
    q.to = ToFileTime(m_pTo->dateTime());
    q.kind = m_pKind->currentData().toInt();
    q.sensor = m_pSensor->currentData().toInt();
    // Asks for one row more than is shown. That extra row tells a result of exactly kMaxRows from
    // a longer one; it is cut off again below, and the label then speaks of the first events.
    q.limit = kMaxRows + 1;
    std::vector<REPORT_EVENT> rows;
    if (!m_pReport || !m_pReport->SearchEvents(q, rows)) {
        m_model.SetRows({}, {}, {});
        m_pCount->setText(QStringLiteral("The report store cannot be read"));
        return -1;
    }
    const bool more = rows.size() > static_cast<size_t>(kMaxRows);
    if (more)
        rows.resize(kMaxRows);
    // Sensor names of each period the rows come from; kind names from the filters.
    std::map<int64_t, std::vector<std::string>> sensors;
    std::map<int, std::string> kinds;
    // Starts at 1 because entry 0 is the "all" choice and names no kind.
    for (int i = 1; i < m_pKind->count(); ++i)
        kinds[m_pKind->itemData(i).toInt()] = m_pKind->itemText(i).toStdString();
    int64_t lastPeriod = -1;
    for (const REPORT_EVENT& ev : rows) {
        // Neighbouring rows often share a period, so the first test saves a lookup. The count
        // below catches a period that comes back after another one. Rows without a sensor need no
        // names.
        if (ev.period == lastPeriod || !ev.withSensor)
            continue;
        lastPeriod = ev.period;
        if (sensors.count(ev.period))
            continue;
        std::vector<REPORT_SENSOR> list;
        // Creates the period's entry before the read. If the read fails, the empty entry stays, so
        // the period is not read again and its sensors are shown by number.
        std::vector<std::string>& names = sensors[ev.period];
        if (m_pReport->ReadSensors(ev.period, list))
            for (const REPORT_SENSOR& s : list) {
                // The index becomes a position in the vector, so its range is checked first: a
                // negative one would turn into an enormous size. The list may arrive in any order,
                // as the vector grows to fit the highest index met so far.
                if (s.index >= 0 && s.index < 65536) {
                    if (names.size() <= static_cast<size_t>(s.index))
                        names.resize(static_cast<size_t>(s.index) + 1);
                    names[static_cast<size_t>(s.index)] = s.name;
                }
            }
    }
    // Taken before the move below, after which rows can no longer be counted on to hold its
    // elements.
    const int n = static_cast<int>(rows.size());
    m_model.SetRows(std::move(rows), std::move(sensors), std::move(kinds));
    m_pCount->setText(more ? QStringLiteral("The first %1 events").arg(n) : CountText(n));
    // Forgets the old picture key, so the first row's pictures are read afresh even if the same
    // event heads the new result.
    ClearPicture();
    if (n > 0)
        SelectRow(0);
    else
        LoadMap(nullptr);
    return n;
}

QString CReportBrowserDlg::CountText(int n)
{
    return n == 1 ? QStringLiteral("1 event") : QStringLiteral("%1 events").arg(n);
}

// A key of 0 stands for "no event's pictures loaded", so the next selection differs from it and
// loads its own.
void CReportBrowserDlg::ClearPicture()
{
    m_pictureKey = 0;
    m_jpegs.clear();
    m_nPicture = -1;
    m_picture = QImage();
    m_pPicture->clear();
    m_pPictureText->clear();
}

// Moving the current row already runs OnSelectionChanged through the signal. The call at the end
// is for the case where the row was current before and no signal comes. When both happen, the
// second run finds the pictures and the map already loaded and only sets the marks again.
void CReportBrowserDlg::SelectRow(int row)
{
    const QModelIndex index = m_model.index(row, 0);
    if (!index.isValid())
        return;
    m_pTable->selectionModel()->setCurrentIndex(index,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    OnSelectionChanged();
}

void CReportBrowserDlg::OnSelectionChanged()
{
    const REPORT_EVENT* ev = m_model.Row(m_pTable->selectionModel()->currentIndex().row());
    if (!ev)
        return;
    // Loads only when the event changes, so selecting the same event again keeps the picture the
    // operator had paged to. The report is not checked for null because rows exist only after a
    // search through it succeeded.
    if (ev->key != m_pictureKey) {
        m_pictureKey = ev->key;
        m_jpegs.clear();
        if (ev->images > 0)
            m_pReport->ReadImages(ev->key, m_jpegs);
        m_nPicture = m_jpegs.empty() ? -1 : 0;
        LoadPicture();
    }
    LoadMap(ev);
}

// Steps round in a circle. The n added back is needed because % keeps the sign in C++: with three
// pictures, one step back from 0 gives -1, then 2, and one step on from 2 gives 3, then 0.
void CReportBrowserDlg::ShowPicture(int step)
{
    if (m_jpegs.empty())
        return;
    const int n = static_cast<int>(m_jpegs.size());
    m_nPicture = ((m_nPicture + step) % n + n) % n;
    LoadPicture();
}

// A picture that cannot be decoded is logged and named as damaged, but keeps its place in the
// count, so "Picture 2 of 3" still appears and the others can be reached. The number shown is one
// above the index.
void CReportBrowserDlg::LoadPicture()
{
    m_picture = QImage();
    if (m_nPicture < 0) {
        m_pPicture->setText(QStringLiteral("No picture"));
        m_pPictureText->clear();
        return;
    }
    const std::vector<uint8_t>& jpeg = m_jpegs[static_cast<size_t>(m_nPicture)];
    if (!m_picture.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG")) {
        CKxLogger::Log(0, KX_ERROR, this, "CReportBrowserDlg::LoadPicture", "Picture %d of event %lld is damaged",
                       m_nPicture + 1, static_cast<long long>(m_pictureKey));
        m_pPicture->setText(QStringLiteral("Damaged picture"));
    } else {
        m_pPicture->setPixmap(QPixmap::fromImage(
            m_picture.scaled(m_pPicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    m_pPictureText->setText(QStringLiteral("Picture %1 of %2").arg(m_nPicture + 1).arg(m_jpegs.size()));
}

// Needs a pointer into the model's own rows, since the selected mark is found by address; a copy
// of the event would match none. A null clears the view but keeps the cached map for the next
// selection in that period.
void CReportBrowserDlg::LoadMap(const REPORT_EVENT* selected)
{
    if (!selected) {
        m_pMap->SetMap(QImage(), {}, -1);
        return;
    }
    if (selected->period != m_mapPeriod) {
        // The period is noted and the old image dropped before the read. If the map is missing or
        // damaged, the view then shows none instead of another period's, and the read is not tried
        // again while the selection stays in this period.
        m_mapPeriod = selected->period;
        m_mapImage = QImage();
        std::vector<uint8_t> dib;
        CKxImageDIB image;
        if (m_pReport->ReadBackground(selected->period, dib) && !dib.empty()) {
            if (image.LoadFromMemory(dib.data(), dib.size()))
                m_mapImage = image.CreateBitmap(nullptr, nullptr);
            else
                CKxLogger::Log(0, KX_ERROR, this, "CReportBrowserDlg::LoadMap", "Map of period %lld is damaged",
                               static_cast<long long>(selected->period));
        }
    }
    // Every positioned alarm of the search in this period.
    std::vector<QPointF> marks;
    int selectedMark = -1;
    // An event without a position is passed over, even the selected one. In that case selectedMark
    // stays -1 and the other marks appear with none in red. Otherwise the size of marks before the
    // insertion is the index that the event is about to get.
    for (const REPORT_EVENT& ev : m_model.Rows()) {
        if (ev.period != selected->period || !ev.withPosition)
            continue;
        if (&ev == selected)
            selectedMark = static_cast<int>(marks.size());
        marks.emplace_back(ev.x, ev.y);
    }
    m_pMap->SetMap(m_mapImage, std::move(marks), selectedMark);
}
