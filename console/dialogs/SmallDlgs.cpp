/*
 * Builds three small modal dialogs: a zone table whose flag flips on a double click, a chooser of
 * setup files, and a box showing the build time. The constructors make and connect the widgets and
 * OnInitDialog fills in the data, so the site or the folder has to be set before it runs. The zone
 * table writes to the site at once, and its buttons merely close it; the chooser hands its result
 * over through GetFileName after an accept. The about box needs nothing from outside and fills
 * itself while being constructed.
 */
#include "console/dialogs/SmallDlgs.h"

#include "core/base/KxLogger.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

KX_BUILD_STAMP();

namespace {

// Connects only the rejected signal. Each caller connects accepted itself, because the setup
// chooser has to run its own OnOK instead of a plain accept. The dialog is the parent and deletes
// the box.
QDialogButtonBox* OkCancel(QDialog* dlg, QDialogButtonBox::StandardButtons which)
{
    auto* buttons = new QDialogButtonBox(which, dlg);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return buttons;
}

} // namespace

CSoundDlg::CSoundDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Sound alarm"));
    m_pList = new QTableWidget(0, 2, this);
    m_pList->setHorizontalHeaderLabels({QStringLiteral("Zone"), QStringLiteral("Sound alarm")});
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    auto* buttons = OkCancel(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pList);
    top->addWidget(buttons);
    connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) { OnDblclkZoneList(r, c); });
    // The columns are measured from the viewport, so the filter sits there: a scroll bar narrows
    // the viewport without changing the table's own size.
    m_pList->viewport()->installEventFilter(this);
}

void CSoundDlg::OnInitDialog()
{
    m_pList->setRowCount(0);
    const int n = m_pSite ? m_pSite->GetZoneCount() : 0;
    m_pList->setRowCount(n);
    for (int z = 0; z < n; ++z) {
        auto* name = new QTableWidgetItem(QString::fromStdString(m_pSite->GetZoneName(z)));
        // The zone index is stored with the name item, and OnDblclkZoneList reads it back from
        // there rather than from the row number.
        name->setData(Qt::UserRole, z);
        m_pList->setItem(z, 0, name);
        m_pList->setItem(z, 1, new QTableWidgetItem(m_pSite->GetZoneSound(z) ? "YES" : "NO"));
    }
    // Wide enough that every text reads whole in its column (the second 20 px narrower).
    const QStyle* style = m_pList->style();
    const int cell = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pList) + 1) + 4;
    const int head = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, m_pList) + 4;
    const QFontMetrics fm(m_pList->font());
    const QFontMetrics hm(m_pList->horizontalHeader()->font());
    // The second column ends up 20 px narrower, so its need is raised by 20 before the maximum is
    // taken. If its header needs 100 px, column is at least 120 and SizeColumns leaves it 100.
    int column = std::max(hm.horizontalAdvance(QStringLiteral("Zone")) + head,
                          std::max(hm.horizontalAdvance(QStringLiteral("Sound alarm")) + head,
                                   fm.horizontalAdvance(QStringLiteral("YES")) + cell) + 20);
    for (int z = 0; z < n; ++z)
        column = std::max(column, fm.horizontalAdvance(m_pList->item(z, 0)->text()) + cell);
    // The frame and a scroll bar take their room from the viewport, so both are added to the two
    // columns.
    m_pList->setMinimumWidth(2 * column + 2 * m_pList->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent));
    SizeColumns();
}

void CSoundDlg::OnDblclkZoneList(int row, int column)
{
    if (!m_pSite || column != 1 || row < 0 || row >= m_pList->rowCount())
        return;
    const int zone = m_pList->item(row, 0)->data(Qt::UserRole).toInt();
    // The new value is the opposite of what the site holds now, not of the text in the cell.
    const bool sound = !m_pSite->GetZoneSound(zone);
    m_pSite->SetZoneSound(zone, sound);
    m_pList->item(row, 1)->setText(sound ? "YES" : "NO");
    CKxLogger::Log(4, KX_INFO, this, "CSoundDlg::OnDblclkZoneList", "Zone %s sound alarm %s",
                   m_pSite->GetZoneName(zone).c_str(), sound ? "YES" : "NO");
}

bool CSoundDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pList->viewport() && event->type() == QEvent::Resize)
        SizeColumns();
    return QDialog::eventFilter(watched, event);
}

void CSoundDlg::SizeColumns()
{
    const int w = m_pList->viewport()->width();
    m_pList->setColumnWidth(0, w / 2);
    // A viewport of 301 px gives 150 and 130.
    m_pList->setColumnWidth(1, w / 2 - 20);
}

CSetupDlg::CSetupDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Load setup"));
    m_pList = new QListWidget(this);
    auto* buttons = OkCancel(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pList);
    top->addWidget(buttons);
}

void CSetupDlg::OnInitDialog()
{
    // Qt hides a visible window when its flags change, so this has to come before the dialog is
    // shown.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_pList->clear();
    const QStringList files =
        QDir(QString::fromStdString(m_folder)).entryList({QStringLiteral("*.kxs")}, QDir::Files, QDir::Name);
    m_pList->addItems(files);
}

void CSetupDlg::OnOK()
{
    QListWidgetItem* item = m_pList->currentItem();
    // An item can be current without being selected. OK without a selection ends like Cancel and
    // leaves m_fileName as it was.
    if (!item || !item->isSelected()) {
        reject();
        return;
    }
    // This is the bare file name; the caller has to add the folder.
    m_fileName = item->text().toStdString();
    accept();
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("About OVRA Program"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* version = new QLabel(QStringLiteral("OVRA Program, version 3.1b"), this);
    m_pBuilt = new QLabel(this);
    auto* buttons = OkCancel(this, QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(m_pBuilt);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(buttons);
    // During construction the call reaches this class's own OnInitDialog, which needs m_pBuilt to
    // exist already.
    OnInitDialog();
}

void CAboutDlg::OnInitDialog()
{
    m_pBuilt->setText(QStringLiteral("Built on ") + QString::fromLatin1(CKxBuildTime::GetText()));
}

