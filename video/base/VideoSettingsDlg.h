// The modal "Video settings" dialog: the day and night iris of the PTZ cameras (start
// times and values in percent), the frame delay of the multiplexed capture streams, and
// the driver controls of the capture device behind a chosen video window.
#pragma once

#include "platform/WinTypes.h"

#include <QDialog>
#include <QSpinBox>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CVideoBase;
class CDDVideoWnd;
class IVideoBaseSite;
class QComboBox;
class QLabel;
class QPushButton;

// The driver controls of a capture device (V4L2 on Linux, a fake in tests).
class IVideoControls
{
public:
    enum Type : int { kInteger = 1, kBoolean = 2, kMenu = 3 };
    struct CONTROL
    {
        uint32_t id = 0;
        std::string name;
        int type = kInteger;
        int minimum = 0;
        int maximum = 0;
        int step = 1;
        int defaultValue = 0;
        std::vector<std::pair<int, std::string>> menu; // index, name
    };
    virtual ~IVideoControls() = default;
    virtual std::vector<CONTROL> List() = 0;
    virtual BOOL Get(uint32_t id, int* value) = 0;
    virtual BOOL Set(uint32_t id, int value) = 0;
};

// The controls of a V4L2 device node; null when it cannot be opened or has none.
std::unique_ptr<IVideoControls> OpenV4L2Controls(const std::string& deviceNode);

// A small dialog of our own over a device's controls; every change goes out at once.
class CVideoControlsDlg : public QDialog
{
public:
    CVideoControlsDlg(std::unique_ptr<IVideoControls> controls, const QString& title, QWidget* parent);
    int GetControlCount() const { return static_cast<int>(m_Editors.size()); }
    QWidget* GetEditor(uint32_t id) const;

private:
    std::unique_ptr<IVideoControls> m_pControls;
    std::map<uint32_t, QWidget*> m_Editors;
};

// A spin box that holds any whole number typed in, so that OK can refuse one out of
// range and name the range; a plain spin box would drop the digit it cannot take. The
// arrows stay within the range.
class CRangeSpin : public QSpinBox
{
public:
    // digits: the least digits shown ("07" with 2).
    CRangeSpin(int minimum, int maximum, int digits = 0, QWidget* parent = nullptr);

    int Minimum() const { return m_minimum; }
    int Maximum() const { return m_maximum; }
    void stepBy(int steps) override;
    // As wide as the range needs, not as the widest number the box takes.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    StepEnabled stepEnabled() const override;
    QString textFromValue(int value) const override;

private:
    QSize Narrowed(QSize size) const;

    int m_minimum;
    int m_maximum;
    int m_digits;
};

class CVideoSettingsDlg : public QDialog
{
public:
    enum : int {
        IDC_DAY_HOUR = 1141, IDC_DAY_MINUTE = 1142, IDC_DAY_IRIS = 1149, IDC_NIGHT_HOUR = 1143,
        IDC_NIGHT_MINUTE = 1144, IDC_NIGHT_IRIS = 1150, IDC_FRAME_DELAY = 1182, IDC_VIDEO = 1186,
        IDC_VIDEO_PROPERTY = 1187,
    };
    // Where the controls of a window's capture device come from (tests replace it).
    using ControlsFactory = std::function<std::unique_ptr<IVideoControls>(const std::string& deviceNode)>;

    explicit CVideoSettingsDlg(QWidget* parent = nullptr);
    ~CVideoSettingsDlg() override;

    // Loads the values, runs the dialog and on OK stores them; the dialog's result.
    int Edit(CVideoBase* base, IVideoBaseSite* site);
    // The loading half of Edit (and the list of windows).
    void Load(CVideoBase* base, IVideoBaseSite* site);
    // OK: every value is checked; an out-of-range one keeps the dialog open.
    void accept() override;
    void OnButtonVideo();
    void SetControlsFactory(ControlsFactory f) { m_ControlsFactory = std::move(f); }

    // A fraction as the whole percent shown (29 % stays 29 %).
    static int ToPercent(double value);
    static double FromPercent(int percent) { return percent * 0.01; }

    CRangeSpin* GetSpin(int editId) const;
    QComboBox* GetCombo() const { return m_pCombo; }
    QPushButton* GetPropertyButton() const { return m_pProperty; }
    QString GetError() const;
    CVideoControlsDlg* GetControlsDialog() const { return m_pControlsDlg; }

private:
    void UpdatePropertyButton();
    CDDVideoWnd* SelectedWindow() const;
    std::string DeviceOf(const CDDVideoWnd* window) const;

    CVideoBase* m_pBase = nullptr;
    IVideoBaseSite* m_pSite = nullptr;
    std::map<int, CRangeSpin*> m_Spins;
    QComboBox* m_pCombo = nullptr;
    QPushButton* m_pProperty = nullptr;
    QLabel* m_pError = nullptr;
    CVideoControlsDlg* m_pControlsDlg = nullptr;
    ControlsFactory m_ControlsFactory;
};
