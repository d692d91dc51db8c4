/*
 * Shows a table of transaction counts for each socket and a set of free memory figures.
 * OnInitDialog builds one row per socket and then calls OnTimer, which from then on only rewrites
 * the texts of existing cells, so it must run first. Each tick also reads the memory file anew and
 * passes its text through ParseMemInfo, where a missing figure stays -1 and is displayed as such.
 * The resource meter supplies constant figures and logs its absence once per dialog object.
 */
#include "console/dialogs/StatisticDlg.h"

#include "core/base/KxLogger.h"
#include "devices/Socket.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

KX_BUILD_STAMP();

namespace {

// Files under /proc report no size in advance, so ReadMemInfo reads into a buffer of this fixed
// length and ignores what lies beyond it.
constexpr size_t kMaxMemInfo = 64 * 1024;

// "Name:   1234 kB": the figure in bytes, or -1.
int64_t Figure(std::string_view line, std::string_view name)
{
    // The size test comes first so that the colon can be looked up within the line. Requiring the
    // colon right after the name rejects longer names that merely begin the same way.
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':')
        return -1;
    size_t i = name.size() + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9')
        return -1;
    uint64_t v = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // Checked before the multiplication: up to this limit v * 10 + 9 still fits in int64_t, so
        // the sum cannot wrap for any digit.
        if (v > (static_cast<uint64_t>(INT64_MAX) - 9) / 10)
            return -1;
        v = v * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    const std::string_view unit = line.substr(i);
    const bool kb = unit.find("kB") != std::string_view::npos;
    // The same care for the unit: "SwapFree: 2 kB" gives 2048, and a figure too large to multiply
    // counts as missing.
    if (kb && v > static_cast<uint64_t>(INT64_MAX) / 1024)
        return -1;
    return static_cast<int64_t>(kb ? v * 1024 : v);
}

// Counts print unsigned and whole, as the 64-bit counters are shown.
QString Count(int64_t v)
{
    // The cast means a negative count would print as a huge number: -1 becomes
    // 18446744073709551615.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v));
    return QString::fromLatin1(buf);
}

} // namespace

BOOL CResourceMeterWin9x::Create()
{
    // Create runs at each opening of the dialog, but the flag lets the message through only the
    // first time.
    if (!m_bTold)
        CKxLogger::Log(4, KX_INFO, this, "CResourceMeterWin9x::Create",
                       "no free system resource figures on this platform: shown as -1%%");
    m_bTold = true;
    return FALSE;
}

MEMORY_STATUS CStatisticDlg::ParseMemInfo(const char* text, size_t size)
{
    MEMORY_STATUS m;
    int64_t commitLimit = -1, committed = -1;
    // A null text counts as empty, whatever size says, and leaves every figure at -1.
    std::string_view all(text, text ? size : 0);
    while (!all.empty()) {
        const size_t end = all.find('\n');
        const std::string_view line = all.substr(0, end);
        // The last line may lack its newline: it is still parsed, and the empty view then ends the
        // loop.
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        int64_t v;
        if ((v = Figure(line, "MemAvailable")) >= 0)
            m.availPhys = v;
        else if ((v = Figure(line, "SwapFree")) >= 0)
            m.availPageFile = v;
        else if ((v = Figure(line, "CommitLimit")) >= 0)
            commitLimit = v;
        else if ((v = Figure(line, "Committed_AS")) >= 0)
            committed = v;
    }
    // Both figures are needed, otherwise the result stays -1. A limit of 8000 with 5000 committed
    // gives 3000; with 9000 committed it gives 0, since a negative number would look like a
    // missing figure.
    if (commitLimit >= 0 && committed >= 0)
        m.availVirtual = commitLimit > committed ? commitLimit - committed : 0;
    return m;
}

MEMORY_STATUS CStatisticDlg::ReadMemInfo(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    // A file that cannot be opened is no error here: all figures stay -1.
    if (!f)
        return MEMORY_STATUS();
    std::string text(kMaxMemInfo, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Only the n bytes read are passed on, so the zero filling of the buffer is not parsed.
    return ParseMemInfo(text.data(), n);
}

CStatisticDlg::CStatisticDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Statistic"));
    m_pList = new QTableWidget(0, 4, this);
    m_pList->setHorizontalHeaderLabels(
        {QStringLiteral("Line"), QStringLiteral("Speed"), QStringLiteral("Failure"), QStringLiteral("Success")});
    m_pList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_pList->verticalHeader()->hide();
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto field = [this] {
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        e->setAlignment(Qt::AlignRight);
        return e;
    };
    m_pPhys = field();
    m_pPage = field();
    m_pVirtual = field();
    m_pSystem = field();
    m_pUser = field();
    m_pGdi = field();
    auto* memory = new QGroupBox(QStringLiteral("Memory"), this);
    auto* mf = new QFormLayout(memory);
    mf->addRow(QStringLiteral("Physical"), m_pPhys);
    mf->addRow(QStringLiteral("Pagefile"), m_pPage);
    mf->addRow(QStringLiteral("Virtual"), m_pVirtual);
    auto* win9x = new QGroupBox(QStringLiteral("Win9x info"), this);
    auto* wf = new QFormLayout(win9x);
    wf->addRow(QStringLiteral("System"), m_pSystem);
    wf->addRow(QStringLiteral("User"), m_pUser);
    wf->addRow(QStringLiteral("GDI"), m_pGdi);
    auto* groups = new QHBoxLayout;
    groups->addWidget(memory);
    groups->addWidget(win9x);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pList, 1);
    top->addLayout(groups);
    top->addWidget(buttons);
    resize(520, 420);
}

// Finds a field by its numeric control id; an unknown id gives null, which the caller has to
// expect.
QLineEdit* CStatisticDlg::Field(int id) const
{
    switch (id) {
    case 1129: return m_pPhys;
    case 1117: return m_pPage;
    case 1130: return m_pVirtual;
    case 1118: return m_pSystem;
    case 1131: return m_pUser;
    case 1132: return m_pGdi;
    default: return nullptr;
    }
}

void CStatisticDlg::OnInitDialog()
{
    m_pList->setRowCount(0);
    const int n = m_pSite ? m_pSite->GetSocketCount() : 0;
    m_pList->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        // A null socket still gets its row, with empty cells, so that row numbers and socket
        // indexes stay equal. OnTimer relies on this and on every cell having an item.
        const CSocket* s = m_pSite->GetSocket(i);
        m_pList->setItem(i, 0, new QTableWidgetItem(s ? QString::fromStdString(s->GetName()) : QString()));
        for (int c = 1; c < 4; ++c)
            m_pList->setItem(i, c, new QTableWidgetItem);
    }
    m_meter.Create();
    // Fills the cells now instead of leaving them blank until the first tick.
    OnTimer();
}

void CStatisticDlg::OnTimer()
{
    const int rows = m_pList->rowCount();
    // The socket count is asked again at each step because it may have shrunk since the rows were
    // made. Rows without a socket keep their last figures, and added sockets appear only after the
    // next OnInitDialog.
    for (int i = 0; i < rows && m_pSite && i < m_pSite->GetSocketCount(); ++i) {
        const CSocket* s = m_pSite->GetSocket(i);
        if (!s)
            continue;
        m_pList->item(i, 1)->setText(QString::number(s->GetSpeed()));
        m_pList->item(i, 2)->setText(Count(s->GetFailureCount()));
        m_pList->item(i, 3)->setText(Count(s->GetSuccessCount()));
    }
    const MEMORY_STATUS m = ReadMemInfo(m_memInfo);
    m_pPhys->setText(QString::number(m.availPhys));
    m_pPage->setText(QString::number(m.availPageFile));
    m_pVirtual->setText(QString::number(m.availVirtual));
    m_pSystem->setText(QString::number(m_meter.GetFreeSystem()) + QLatin1Char('%'));
    m_pUser->setText(QString::number(m_meter.GetFreeUser()) + QLatin1Char('%'));
    m_pGdi->setText(QString::number(m_meter.GetFreeGDI()) + QLatin1Char('%'));
}
