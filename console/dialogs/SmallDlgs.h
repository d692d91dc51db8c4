// Sound alarm (which zones sound the siren), the setup chooser of a debug start, and
// the about box.
#pragma once

#include "console/dialogs/ModalDlg.h"

#include <string>

class QLabel;
class QListWidget;
class QTableWidget;

class CSoundDlg : public CModalDlg
{
public:
    explicit CSoundDlg(QWidget* parent = nullptr);
    void SetSensorArray(IDialogSite* site) { m_pSite = site; }

    void OnInitDialog() override;
    // A double click on the second column toggles the zone's flag at once (Cancel keeps it).
    void OnDblclkZoneList(int row, int column);

    QTableWidget* ZoneList() const { return m_pList; }

protected:
    // The list's visible width changes after the dialog's own resize (first show, a
    // scroll bar coming or going): the columns follow the list, not the dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SizeColumns();

    IDialogSite* m_pSite = nullptr;
    QTableWidget* m_pList;
};

class CSetupDlg : public CModalDlg
{
public:
    explicit CSetupDlg(QWidget* parent = nullptr);

    // The folder searched for "*.kxs" (the working folder by default).
    void SetFolder(const std::string& folder) { m_folder = folder; }
    void OnInitDialog() override;
    void OnOK();
    const std::string& GetFileName() const { return m_fileName; }

    QListWidget* FileList() const { return m_pList; }

private:
    std::string m_folder = ".";
    std::string m_fileName;
    QListWidget* m_pList;
};

class CAboutDlg : public CModalDlg
{
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    void OnInitDialog() override;
    QLabel* BuildLabel() const { return m_pBuilt; }

private:
    QLabel* m_pBuilt;
};
