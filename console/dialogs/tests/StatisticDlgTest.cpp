/*
 * Checks the statistics dialog through its widgets, against a fake site with two lines and a
 * temporary file of memory figures, and then its parser alone with odd texts. The first test sets
 * the site and the path before OnInitDialog, then changes one line's counters and calls OnTimer
 * itself to see the table follow. One log capture spans both openings, so its message count covers
 * them together.
 */
#include "console/dialogs/StatisticDlg.h"
#include "console/dialogs/tests/FakeDialogSite.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableWidget>

#include <climits>
#include <fstream>

KX_BUILD_STAMP();

namespace {

// MemTotal, MemFree and SwapTotal are there as near misses; MemFree differs from MemAvailable, so
// reading the wrong one changes the result.
const char* const kMemInfo = "MemTotal:       16318412 kB\n"
                             "MemFree:          781228 kB\n"
                             "MemAvailable:    9437184 kB\n"
                             "SwapTotal:       2097148 kB\n"
                             "SwapFree:        2097148 kB\n"
                             "CommitLimit:    10256352 kB\n"
                             "Committed_AS:    6062048 kB\n";

TEST(StatisticDlg, LinesCountsMemoryAndResources)
{
    CKxLogCapture log(12);
    plat::TempDir dir;
    const std::string meminfo = plat::JoinPath(dir.Path(), "meminfo");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the dialog reads it.
    std::ofstream(meminfo) << kMemInfo;
    FakeDialogSite site;
    // Both counters need more than 32 bits: 4294967296 is 2^32 and would show as 0 if it were cut
    // to 32.
    site.lines.push_back(std::make_unique<FakeLine>("COM1 KXS", 9600, 5000000000LL, 4294967296LL));
    site.lines.push_back(std::make_unique<FakeLine>("COM2 PTZ", 4800, 0, 0));
    CStatisticDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.SetMemInfoPath(meminfo);
    dlg.OnInitDialog();
    QTableWidget* list = dlg.LineList();
    ASSERT_EQ(list->rowCount(), 2);
    const char* heads[] = {"Line", "Speed", "Failure", "Success"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(list->horizontalHeaderItem(c)->text(), heads[c]);
    struct Row
    {
        const char* cells[4];
    };
    const Row rows[] = {{{"COM1 KXS", "9600", "5000000000", "4294967296"}}, {{"COM2 PTZ", "4800", "0", "0"}}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(list->item(r, c)->text(), rows[r].cells[c]) << r << "," << c;
    // Above 2 GiB, in bytes, never negative.
    EXPECT_EQ(dlg.Field(1129)->text(), "9663676416");
    EXPECT_EQ(dlg.Field(1117)->text(), "2147479552");
    // The limit less what is committed is 4194304 kB, or 4294967296 bytes: again 2^32, which a
    // 32-bit figure would lose.
    EXPECT_EQ(dlg.Field(1130)->text(), QString::number((10256352LL - 6062048LL) * 1024));
    for (int id : {1118, 1131, 1132})
        EXPECT_EQ(dlg.Field(id)->text(), "-1%");
    // The absent figures are said once, as information, never as an error.
    EXPECT_EQ(log.Count("CResourceMeterWin9x::Create"), 1);

    // The tick follows the counters, printed unsigned and whole; a second opening says
    // nothing more.
    const struct
    {
        // The texts are the same 64 bits read as unsigned: -1 gives 2^64 - 1 and INT64_MIN gives
        // 2^63.
        int64_t failures, successes;
        const char *failure, *success;
    } counts[] = {{1, 7, "1", "7"},
                  {-1, INT64_MIN, "18446744073709551615", "9223372036854775808"},
                  {INT64_MAX, 0, "9223372036854775807", "0"}};
    for (const auto& c : counts) {
        site.lines[1]->Count(c.failures, c.successes);
        dlg.OnTimer();
        EXPECT_EQ(list->item(1, 2)->text(), c.failure);
        EXPECT_EQ(list->item(1, 3)->text(), c.success);
    }
    dlg.OnInitDialog();
    EXPECT_EQ(log.Count("CResourceMeterWin9x::Create"), 1);
    EXPECT_FALSE(log.Has("ERROR"));
    EXPECT_FALSE(log.Has("LoadLibrary failed"));
}

TEST(StatisticDlg, MemInfoFiguresTolerateOddFiles)
{
    struct Case
    {
        const char* text;
        int64_t phys, page, virt;
    };
    // A missing, non-numeric or overflowing figure gives -1 without spoiling the others. A limit
    // of 10 kB with 20 kB committed gives 0, not -10 kB, so it stays distinct from a missing
    // figure. MemAvailableX must not pass for MemAvailable, and the last line may lack its
    // newline.
    const Case cases[] = {
        {kMemInfo, 9437184LL * 1024, 2097148LL * 1024, (10256352LL - 6062048LL) * 1024},
        {"", -1, -1, -1},
        {"MemAvailable: abc kB\nSwapFree:\n", -1, -1, -1},
        {"MemAvailable:99999999999999999999999 kB\n", -1, -1, -1},
        {"CommitLimit: 10 kB\nCommitted_AS: 20 kB\n", -1, -1, 0},
        {"MemAvailableX: 5 kB\nMemAvailable:\t7 kB", 7 * 1024, -1, -1},
    };
    for (const Case& c : cases) {
        const MEMORY_STATUS m = CStatisticDlg::ParseMemInfo(c.text, std::strlen(c.text));
        EXPECT_EQ(m.availPhys, c.phys) << c.text;
        EXPECT_EQ(m.availPageFile, c.page) << c.text;
        EXPECT_EQ(m.availVirtual, c.virt) << c.text;
    }
    // A file that cannot be opened ends like one without the key.
    const MEMORY_STATUS none = CStatisticDlg::ReadMemInfo("/nonexistent/meminfo");
    EXPECT_EQ(none.availPhys, -1);
}

} // namespace
