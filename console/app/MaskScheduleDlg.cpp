/*
 * Edits a mask schedule in place: the list shows its entries row for row, and the fields below it
 * describe one entry. Highlighting a row copies its entry into the fields. Add and Replace read
 * the fields back, test the entry, hand it to the schedule and rebuild the list, so a row number
 * always serves as the entry's index. A refused entry leaves its reason on show, and each later
 * change of a field tests it again. Changes reach the schedule at once, so closing the dialog has
 * nothing left to save.
 */
#include "console/app/MaskScheduleDlg.h"

#include "core/base/KxLogger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cstring>

KX_BUILD_STAMP();

namespace {
// Indexed by the bit number in an entry's days: bit 0 is Sun, bit 6 is Sat.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

// The schedule is held by reference and must outlive the dialog; the sensor list is the dialog's
// own.
CKxMaskScheduleDlg::CKxMaskScheduleDlg(CKxMaskSchedule& schedule, std::vector<CKxMaskScheduleKxs> sensors,
                                       QWidget* parent)
    : QDialog(parent), m_schedule(schedule), m_sensors(std::move(sensors))
{
    setWindowTitle("Kxs HZ schedule");
    m_pList = new QListWidget;
    m_pList->setMinimumWidth(420);
    m_pSensor = new QComboBox;
    // Combo positions follow m_sensors, which lets GetEntry use the current index directly.
    // strnlen bounds the read for a name that fills its array without a terminator.
    for (const CKxMaskScheduleKxs& s : m_sensors)
        m_pSensor->addItem(QString::fromLocal8Bit(s.name, static_cast<int>(::strnlen(s.name, KX_MASK_NAME))),
                           s.index);

    auto* days = new QHBoxLayout;
    for (int d = 0; d < 7; ++d) {
        m_pDays[d] = new QCheckBox(kDayNames[d]);
        m_pDays[d]->setChecked(true);
        days->addWidget(m_pDays[d]);
    }
    m_pTime = new QTimeEdit;
    m_pTime->setDisplayFormat("HH:mm");
    auto* zones = new QHBoxLayout;
    for (int z = 0; z < KX_MASK_ZONES; ++z) {
        // Partly checked: the zone is left as it is.
        m_pZones[z] = new QCheckBox(QString("HZ %1").arg(z + 1));
        m_pZones[z]->setTristate(true);
        m_pZones[z]->setCheckState(Qt::PartiallyChecked);
        zones->addWidget(m_pZones[z]);
    }

    m_pAdd = new QPushButton("&Add");
    m_pReplace = new QPushButton("Re&place");
    m_pRemove = new QPushButton("&Remove");
    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_pReplace, &QPushButton::clicked, this, [this] { OnReplace(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // The highlighted row, not the current one: the list makes its first row current
    // when it takes the focus, and nothing must follow from that.
    connect(m_pList, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    m_pError = new QLabel;
    m_pError->setObjectName("error");
    m_pError->setStyleSheet("color: #b00000");
    m_pError->setWordWrap(true);
    m_pError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its room is kept, shown or not, so no row moves when it comes and goes; two lines
    // take the longest reason at the dialog's narrowest.
    m_pError->setFixedHeight(2 * m_pError->fontMetrics().lineSpacing());
    QSizePolicy keep = m_pError->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_pError->setSizePolicy(keep);
    m_pError->hide();
    for (QCheckBox* day : m_pDays)
        connect(day, &QCheckBox::toggled, this, [this] { Recheck(); });
    // stateChanged, not toggled: grey to ticked keeps the button checked.
    for (QCheckBox* zone : m_pZones)
        connect(zone, &QCheckBox::stateChanged, this, [this] { Recheck(); });
    connect(m_pTime, &QTimeEdit::timeChanged, this, [this] { Recheck(); });
    connect(m_pSensor, &QComboBox::currentIndexChanged, this, [this] { Recheck(); });
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so its signal is rejected; it ends in accept because
    // the edits are already in the schedule.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Sensor:"), 0, 0);
    grid->addWidget(m_pSensor, 0, 1);
    grid->addWidget(new QLabel("Days:"), 1, 0);
    grid->addLayout(days, 1, 1);
    grid->addWidget(new QLabel("Time:"), 2, 0);
    grid->addWidget(m_pTime, 2, 1);
    grid->addWidget(new QLabel("Zones:"), 3, 0);
    grid->addLayout(zones, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pAdd);
    buttons->addWidget(m_pReplace);
    buttons->addWidget(m_pRemove);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pList);
    top->addLayout(grid);
    top->addWidget(m_pError);
    top->addLayout(buttons);
    top->addWidget(close);
    m_pAdd->setEnabled(!m_sensors.empty());
    // Last, because it sets Replace and Remove through OnSelectionChanged and so needs the buttons
    // and fields in place.
    Fill();
}

int CKxMaskScheduleDlg::SelectedRow() const
{
    const QList<QListWidgetItem*> items = m_pList->selectedItems();
    return items.isEmpty() ? -1 : m_pList->row(items.front());
}

// Without a highlighted row the fields keep their values, so what the operator has set survives a
// rebuilt list.
void CKxMaskScheduleDlg::OnSelectionChanged()
{
    const int row = SelectedRow();
    m_pReplace->setEnabled(row >= 0 && !m_sensors.empty());
    m_pRemove->setEnabled(row >= 0);
    if (row >= 0 && static_cast<size_t>(row) < m_schedule.GetEntries().size())
        ShowEntry(m_schedule.GetEntries()[static_cast<size_t>(row)]);
}

// Days 0x41, 7:05, sensor A, apply 5 and state 1 give "Sun Sat 07:05 A: 1 on 3 off". Zone 2 is
// left out because its apply bit is clear.
QString CKxMaskScheduleDlg::EntryText(const MASK_ENTRY& e)
{
    QString days;
    for (int d = 0; d < 7; ++d)
        if (e.days & (1 << d))
            days += QString(kDayNames[d]) + ' ';
    QString zones;
    for (int z = 0; z < KX_MASK_ZONES; ++z)
        if (e.apply & (1 << z))
            zones += QString(" %1 %2").arg(z + 1).arg((e.state & (1 << z)) ? "on" : "off");
    return QString("%1%2:%3 %4:%5")
        .arg(days)
        .arg(e.hour, 2, 10, QChar('0'))
        .arg(e.minute, 2, 10, QChar('0'))
        .arg(QString::fromStdString(e.sensorName))
        .arg(zones);
}

// Rebuilds every row and loses the highlight; a caller that wants it back must set it again, as
// OnReplace does.
void CKxMaskScheduleDlg::Fill()
{
    m_pList->clear();
    for (const MASK_ENTRY& e : m_schedule.GetEntries())
        m_pList->addItem(EntryText(e));
    // Called outright, since with nothing highlighted before, the clear changes no selection and
    // sends no signal.
    OnSelectionChanged();
}

// The first reason found wins. The missing day and zone come before the general validity test so
// that the operator reads what to change.
QString CKxMaskScheduleDlg::Refusal(const MASK_ENTRY& e, bool adding) const
{
    if (e.days == 0)
        return "No day is ticked: tick the days the entry switches on.";
    if (e.apply == 0)
        return "No zone to switch: set at least one HZ on or off (a grey box leaves its zone as it is).";
    // Only adding needs room; a replacement keeps the number of entries.
    if (adding && m_schedule.GetEntries().size() >= CKxMaskSchedule::kMaxEntries)
        return QString("The schedule is full (%1 entries).").arg(CKxMaskSchedule::kMaxEntries);
    if (!CKxMaskSchedule::IsValid(e))
        return "The schedule cannot take this entry.";
    return QString();
}

bool CKxMaskScheduleDlg::Refuse(const MASK_ENTRY& e, bool adding, const char* function)
{
    const QString why = Refusal(e, adding);
    if (why.isEmpty()) {
        m_pError->clear();
        m_pError->hide();
        return false;
    }
    // The operator's input, not a fault of the program.
    CKxLogger::Log(0, KX_WARNING, this, function, "Entry for sensor %s refused: %s", e.sensorName.c_str(),
                   why.toUtf8().constData());
    m_pError->setText(why);
    m_pError->show();
    // Kept for Recheck, so a full schedule counts against a refused Add but not against a refused
    // Replace.
    m_refusedAdding = adding;
    return true;
}

// Does not log, so the log gets one line for each refused press and not one for each click in the
// fields. Curing one reason may bring up the next: once a day is ticked, the missing zone is
// named.
void CKxMaskScheduleDlg::Recheck()
{
    // isHidden tells whether the label itself was hidden, whether or not the dialog is on the
    // screen.
    if (m_pError->isHidden())
        return;
    MASK_ENTRY e;
    const QString why = GetEntry(e) ? Refusal(e, m_refusedAdding) : QString();
    if (why.isEmpty()) {
        m_pError->clear();
        m_pError->hide();
    } else {
        m_pError->setText(why);
    }
}

bool CKxMaskScheduleDlg::GetEntry(MASK_ENTRY& e) const
{
    const int i = m_pSensor->currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= m_sensors.size())
        return false;
    // From here on nothing of the caller's old entry is left; on the false return above it is
    // untouched.
    e = MASK_ENTRY{};
    e.sensorIndex = m_sensors[static_cast<size_t>(i)].index;
    e.sensorName.assign(m_sensors[static_cast<size_t>(i)].name, ::strnlen(m_sensors[static_cast<size_t>(i)].name,
                                                                          KX_MASK_NAME - 1));
    e.days = 0;
    for (int d = 0; d < 7; ++d)
        if (m_pDays[d]->isChecked())
            e.days |= static_cast<BYTE>(1 << d);
    e.hour = static_cast<BYTE>(m_pTime->time().hour());
    e.minute = static_cast<BYTE>(m_pTime->time().minute());
    // A grey box sets no bit, a ticked one sets apply and state, an empty one apply alone. Zone 1
    // ticked, 2 grey and 3 empty give apply 5 and state 1.
    for (int z = 0; z < KX_MASK_ZONES; ++z) {
        const Qt::CheckState s = m_pZones[z]->checkState();
        if (s == Qt::PartiallyChecked)
            continue;
        e.apply |= static_cast<BYTE>(1 << z);
        if (s == Qt::Checked)
            e.state |= static_cast<BYTE>(1 << z);
    }
    return true;
}

// The reverse of GetEntry. Each field it changes signals Recheck, so a refusal on show is tested
// against the entry being loaded.
void CKxMaskScheduleDlg::ShowEntry(const MASK_ENTRY& e)
{
    for (size_t i = 0; i < m_sensors.size(); ++i)
        if (m_sensors[i].index == e.sensorIndex)
            m_pSensor->setCurrentIndex(static_cast<int>(i));
    for (int d = 0; d < 7; ++d)
        m_pDays[d]->setChecked((e.days & (1 << d)) != 0);
    m_pTime->setTime(QTime(e.hour, e.minute));
    // The apply bit is looked at first: without it the zone is grey, whatever its state bit says.
    for (int z = 0; z < KX_MASK_ZONES; ++z)
        m_pZones[z]->setCheckState(!(e.apply & (1 << z)) ? Qt::PartiallyChecked
                                   : (e.state & (1 << z)) ? Qt::Checked
                                                          : Qt::Unchecked);
}

void CKxMaskScheduleDlg::OnAdd()
{
    MASK_ENTRY e;
    // GetEntry must run first, as it fills the entry that Refuse tests.
    if (!GetEntry(e) || Refuse(e, true, "CKxMaskScheduleDlg::OnAdd"))
        return;
    if (m_schedule.Add(e))
        Fill();
}

void CKxMaskScheduleDlg::OnReplace()
{
    MASK_ENTRY e;
    const int row = SelectedRow();
    if (row < 0 || !GetEntry(e) || Refuse(e, false, "CKxMaskScheduleDlg::OnReplace"))
        return;
    if (m_schedule.Set(static_cast<size_t>(row), e)) {
        Fill();
        // Highlights the row again after Fill, so a further Replace meets the same entry; the
        // selection signal also loads the stored entry back into the fields.
        m_pList->setCurrentRow(row);
    }
}

void CKxMaskScheduleDlg::OnRemove()
{
    const int row = SelectedRow();
    if (row >= 0 && m_schedule.Remove(static_cast<size_t>(row))) {
        // Recheck runs on field changes alone, so a refusal such as a full schedule would
        // otherwise stay on show after a row has gone.
        m_pError->hide();
        Fill();
    }
}
