// A console dialog that fills itself from the site each time it opens. Whoever opens it
// (a command, the main dialog's runner, a test) goes through DoModal or calls
// OnInitDialog first, so no opening shows the controls of the last one.
#pragma once

#include "console/dialogs/DialogSite.h"

#include <QDialog>

class CModalDlg : public QDialog
{
public:
    using QDialog::QDialog;

    // Sets the controls up for this opening.
    virtual void OnInitDialog() = 0;
    // OnInitDialog, then the modal loop: IDOK or IDCANCEL.
    int DoModal()
    {
        OnInitDialog();
        return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    }
};
