// Date and Time: the operator sets the computer's clock through the system's time
// service; the console itself never needs the right to set it.
#pragma once

#include "console/dialogs/ModalDlg.h"
#include "platform/WinTypes.h"


#include <string>

class QDateTimeEdit;
class QLabel;

class ITimeService
{
public:
    virtual ~ITimeService() = default;
    // Sets the wall clock to this local time; false with the reason when refused.
    virtual bool SetLocalTime(const SYSTEMTIME& local, std::string& error) = 0;
};

// systemd-timedated's SetTime over the system bus (polkit may ask the operator).
class CTimedatedService : public ITimeService
{
public:
    bool SetLocalTime(const SYSTEMTIME& local, std::string& error) override;
    // Microseconds since the epoch (UTC) of a local time, as SetTime takes them.
    static int64_t ToUtcMicroseconds(const SYSTEMTIME& local);
    static constexpr int kTimeoutMs = 120000; // the operator may be asked for a password
};

class CDateTimeDlg : public CModalDlg
{
public:
    explicit CDateTimeDlg(QWidget* parent = nullptr);
    // null: the system's time service.
    void SetTimeService(ITimeService* service) { m_pService = service; }

    void OnInitDialog() override;
    // Sets the clock; a refusal is shown in the dialog, which stays open.
    void OnOK();

    static constexpr const char* kFormat = "MMMM dd, yyyy, HH:mm:ss";
    QDateTimeEdit* Picker() const { return m_pPicker; }
    QLabel* ErrorLabel() const { return m_pError; }
    SYSTEMTIME GetPickedTime() const;

private:
    ITimeService* m_pService = nullptr;
    CTimedatedService m_system;
    bool m_bBusy = false;
    QDateTimeEdit* m_pPicker;
    QLabel* m_pError;
};
