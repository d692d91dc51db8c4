// The Statistic dialog: each line's speed and transaction counts, and the computer's
// free memory, refreshed on the main dialog's tick while it is open.
#pragma once

#include "console/dialogs/ModalDlg.h"
#include "platform/WinTypes.h"


#include <cstdint>
#include <string>

class QLineEdit;
class QTableWidget;

// The old platform's free system resources: there is no such library here, so Create
// fails and every figure is -1. An optional figure that is absent is no error: it is
// said once, as information.
class CResourceMeterWin9x
{
public:
    BOOL Create();
    int GetFreeSystem() const { return -1; }
    int GetFreeGDI() const { return -1; }
    int GetFreeUser() const { return -1; }

private:
    bool m_bTold = false;
};

// Free memory in bytes; -1 where the figure is missing.
struct MEMORY_STATUS
{
    int64_t availPhys = -1;
    int64_t availPageFile = -1;
    int64_t availVirtual = -1;
};

class CStatisticDlg : public CModalDlg
{
public:
    explicit CStatisticDlg(QWidget* parent = nullptr);
    void SetSensorArray(IDialogSite* site) { m_pSite = site; }
    // Where the memory figures come from (tests: a fixture).
    void SetMemInfoPath(const std::string& path) { m_memInfo = path; }

    void OnInitDialog() override;
    void OnTimer();

    // MemAvailable, SwapFree, and CommitLimit - Committed_AS (0 when overcommitted).
    static MEMORY_STATUS ReadMemInfo(const std::string& path);
    static MEMORY_STATUS ParseMemInfo(const char* text, size_t size);

    QTableWidget* LineList() const { return m_pList; }
    QLineEdit* Field(int id) const;

private:
    IDialogSite* m_pSite = nullptr;
    std::string m_memInfo = "/proc/meminfo";
    CResourceMeterWin9x m_meter;
    QTableWidget* m_pList;
    QLineEdit* m_pPhys;
    QLineEdit* m_pPage;
    QLineEdit* m_pVirtual;
    QLineEdit* m_pSystem;
    QLineEdit* m_pUser;
    QLineEdit* m_pGdi;
};
