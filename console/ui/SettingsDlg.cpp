/*
 * Lets the operator edit a private copy of the settings record and hands it back after OK. Edit
 * loads the caller's record into m_data and the controls, runs the modal loop, and copies m_data
 * out when the dialog is accepted. Check boxes of the alarm group, fonts and colour write to
 * m_data as soon as they change, while the port, the spin boxes and the auto-reset box are read in
 * accept. Cancel therefore needs no undo: the changed copy is left behind and the next Load
 * overwrites it.
 */
#include "console/ui/SettingsDlg.h"

#include "console/alert/AlarmPorts.h"
#include "console/ui/LogFont.h"
#include "core/base/KxLogger.h"
#include "core/gui/KxGdi.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// A spin box whose edit takes any number, as an edit with a spin buddy does: a value
// out of range is held to the nearest end when the edit is read, not refused while
// typed.
class CClampSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    // A number beyond the range is Invalid to QSpinBox, which would refuse the keystroke. Such
    // text is reported as Intermediate instead, so typing 150 into a 0..100 box is possible and
    // fixup corrects it later. Text that is not a whole number stays Invalid, and so does one too
    // long for a long long.
    QValidator::State validate(QString& input, int& pos) const override
    {
        const QValidator::State s = QSpinBox::validate(input, pos);
        if (s != QValidator::Invalid)
            return s;
        QString digits = input;
        // The suffix is part of the edit's text and would make the number unreadable.
        if (!suffix().isEmpty() && digits.endsWith(suffix()))
            digits.chop(suffix().size());
        bool ok = false;
        digits.trimmed().toLongLong(&ok);
        return ok ? QValidator::Intermediate : QValidator::Invalid;
    }
    // Runs when the edit is interpreted while its text is not acceptable, and replaces the number
    // with the nearest end of the range: 150 in a 0..100 box becomes 100.
    void fixup(QString& input) const override
    {
        QString digits = input;
        if (!suffix().isEmpty() && digits.endsWith(suffix()))
            digits.chop(suffix().size());
        bool ok = false;
        const long long v = digits.trimmed().toLongLong(&ok);
        // Clamping happens in long long, before the narrowing to int, so a number wider than an
        // int still lands on the right end.
        if (ok)
            input = textFromValue(static_cast<int>(std::clamp<long long>(v, minimum(), maximum())));
        else
            QSpinBox::fixup(input);
    }
};

QPushButton* DotsButton(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(QStringLiteral("..."), parent);
    b->setObjectName(QLatin1String(name));
    // Buttons in a dialog are auto-default by default, and Enter could then open a chooser instead
    // of reaching OK.
    b->setAutoDefault(false);
    return b;
}

CClampSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi)
{
    auto* s = new CClampSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(lo, hi);
    s->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // With tracking off the value changes when the edit is finished, not at each digit typed.
    s->setKeyboardTracking(false);
    return s;
}

QCheckBox* Check(const QString& text, QWidget* parent, const char* name)
{
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

} // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));

    auto* fonts = new QGroupBox(QStringLiteral("Fonts"), this);
    auto* fontGrid = new QGridLayout(fonts);
    m_videoFont = new QLabel(fonts);
    m_videoFont->setObjectName(QStringLiteral("videoFontSample"));
    m_eventFont = new QLabel(fonts);
    m_eventFont->setObjectName(QStringLiteral("eventFontSample"));
    // The object names are what findChild looks up, so renaming one breaks such lookups.
    QPushButton* videoFont = DotsButton(fonts, "videoFont");
    QPushButton* eventFont = DotsButton(fonts, "eventFont");
    fontGrid->addWidget(new QLabel(QStringLiteral("Video captions"), fonts), 0, 0);
    fontGrid->addWidget(m_videoFont, 0, 1);
    fontGrid->addWidget(videoFont, 0, 2);
    fontGrid->addWidget(new QLabel(QStringLiteral("Report events"), fonts), 1, 0);
    fontGrid->addWidget(m_eventFont, 1, 1);
    fontGrid->addWidget(eventFont, 1, 2);
    fontGrid->setColumnStretch(1, 1);

    auto* color = new QGroupBox(QStringLiteral("Color"), this);
    auto* colorRow = new QHBoxLayout(color);
    m_color = new QLabel(color);
    m_color->setObjectName(QStringLiteral("colorSample"));
    m_color->setMinimumSize(48, 18);
    // Without this the label would not paint the Window colour that ShowColor puts in its palette.
    m_color->setAutoFillBackground(true);
    QPushButton* colorButton = DotsButton(color, "color");
    colorRow->addWidget(m_color, 1);
    colorRow->addWidget(colorButton);

    auto* alarm = new QGroupBox(QStringLiteral("External alarm"), this);
    auto* alarmGrid = new QGridLayout(alarm);
    m_alarm = Check(QStringLiteral("Enable"), alarm, "alarmEnable");
    m_port = new QComboBox(alarm);
    m_port->setObjectName(QStringLiteral("alarmPort"));
    m_rts = Check(QStringLiteral("RTS"), alarm, "alarmRts");
    m_rtsNc = Check(QStringLiteral("NC"), alarm, "alarmRtsNc");
    m_dtr = Check(QStringLiteral("DTR"), alarm, "alarmDtr");
    m_dtrNc = Check(QStringLiteral("NC"), alarm, "alarmDtrNc");
    alarmGrid->addWidget(m_alarm, 0, 0, 1, 2);
    alarmGrid->addWidget(new QLabel(QStringLiteral("Comm port"), alarm), 1, 0);
    alarmGrid->addWidget(m_port, 1, 1);
    alarmGrid->addWidget(m_rts, 2, 0);
    alarmGrid->addWidget(m_rtsNc, 2, 1);
    alarmGrid->addWidget(m_dtr, 3, 0);
    alarmGrid->addWidget(m_dtrNc, 3, 1);

    auto* capture = new QGroupBox(QStringLiteral("Capture"), this);
    auto* captureRow = new QHBoxLayout(capture);
    m_zoom = Spin(capture, "zoomScale", 0, 100);
    captureRow->addWidget(new QLabel(QStringLiteral("Zoom scale"), capture));
    captureRow->addWidget(m_zoom);

    auto* report = new QGroupBox(QStringLiteral("Report"), this);
    auto* reportRow = new QHBoxLayout(report);
    m_days = Spin(report, "reportDays", 0, kDaysMax);
    m_days->setSpecialValueText(QStringLiteral("no limit")); // 0 keeps everything
    reportRow->addWidget(new QLabel(QStringLiteral("Max"), report));
    reportRow->addWidget(m_days);
    reportRow->addWidget(new QLabel(QStringLiteral("days"), report));

    auto* reset = new QGroupBox(QStringLiteral("Auto-reset KXS"), this);
    auto* resetRow = new QHBoxLayout(reset);
    m_autoReset = Check(QStringLiteral("Enable"), reset, "autoReset");
    m_minutes = Spin(reset, "autoResetMinutes", 1, kMinutesMax);
    resetRow->addWidget(m_autoReset);
    resetRow->addWidget(m_minutes);
    resetRow->addWidget(new QLabel(QStringLiteral("min."), reset));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));

    auto* left = new QVBoxLayout;
    left->addWidget(fonts);
    left->addWidget(color);
    left->addWidget(capture);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(alarm);
    right->addWidget(report);
    right->addWidget(reset);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingsDlg::reject);
    // The lambda passes a reference into m_data, so an accepted choice lands in the dialog's copy
    // at once.
    connect(videoFont, &QPushButton::clicked, this,
            [this] { ChooseFont(m_data.fontVideo, m_videoFont, "Video captions"); });
    connect(eventFont, &QPushButton::clicked, this,
            [this] { ChooseFont(m_data.fontEvents, m_eventFont, "Report events"); });
    connect(colorButton, &QPushButton::clicked, this, &CSettingsDlg::ChooseColor);
    // The record is updated first, then the dependent controls are enabled or greyed from the
    // state of the boxes.
    connect(m_alarm, &QCheckBox::toggled, this, [this](bool on) {
        m_data.alarmEnabled = on ? TRUE : FALSE;
        EnableAlarmControls();
    });
    connect(m_rts, &QCheckBox::toggled, this, [this](bool on) {
        m_data.alarmRts = on ? TRUE : FALSE;
        EnableAlarmControls();
    });
    connect(m_dtr, &QCheckBox::toggled, this, [this](bool on) {
        m_data.alarmDtr = on ? TRUE : FALSE;
        EnableAlarmControls();
    });
    connect(m_rtsNc, &QCheckBox::toggled, this, [this](bool on) { m_data.alarmRtsInverted = on ? TRUE : FALSE; });
    connect(m_dtrNc, &QCheckBox::toggled, this, [this](bool on) { m_data.alarmDtrInverted = on ? TRUE : FALSE; });
    // This box does not write to m_data when toggled; accept reads it.
    connect(m_autoReset, &QCheckBox::toggled, m_minutes, &QWidget::setEnabled);

    // Brings the controls in line with the default record, so the dialog is consistent even before
    // Edit or the first outside Load.
    Load(m_data);
}

// Takes effect at the next Load, which lists the ports again; the list already in the combo box
// stays until then.
void CSettingsDlg::SetPortSources(std::string iniPath, std::string sysTty)
{
    m_portIni = std::move(iniPath);
    m_sysTty = std::move(sysTty);
}

void CSettingsDlg::Load(const SETTINGS_DATA& data)
{
    m_data = data;
    // An unterminated port name from the record is cut here, since the code below reads it as a C
    // string.
    m_data.alarmPort[sizeof m_data.alarmPort - 1] = '\0';

    // Filling the boxes must not run the toggled handlers, which treat a change as the operator's
    // edit and write to m_data. The blockers last to the end of the function, so whatever those
    // handlers would enable has to be set by hand below.
    const QSignalBlocker b1(m_alarm), b2(m_rts), b3(m_dtr), b4(m_rtsNc), b5(m_dtrNc), b6(m_autoReset);
    m_alarm->setChecked(m_data.alarmEnabled != 0);
    m_rts->setChecked(m_data.alarmRts != 0);
    m_dtr->setChecked(m_data.alarmDtr != 0);
    m_rtsNc->setChecked(m_data.alarmRtsInverted != 0);
    m_dtrNc->setChecked(m_data.alarmDtrInverted != 0);

    m_port->clear();
    for (const std::string& name : KxEnumComPorts(m_portIni, m_sysTty))
        m_port->addItem(QString::fromStdString(name));
    // A stored port that is not in the list gives index -1, which shows no selection and tells
    // accept to leave the stored name alone.
    m_port->setCurrentIndex(m_port->findText(QString::fromLatin1(m_data.alarmPort), Qt::MatchExactly));
    EnableAlarmControls();

    // NaN and infinity are replaced before the clamp and the rounding, because NaN passes through
    // a clamp and has no integer value. A finite 0.333 shows as 33, and 1.7 is held to 100.
    const double zoom = std::isfinite(m_data.captureZoom) ? m_data.captureZoom : 1.0;
    m_zoom->setValue(static_cast<int>(std::lround(std::clamp(zoom, 0.0, 1.0) * 100)));
    // The spin boxes hold a stored value outside their range to the nearest end, so accept writes
    // back the held value.
    m_days->setValue(m_data.reportDays);
    m_minutes->setValue(m_data.autoResetMinutes);
    m_autoReset->setChecked(m_data.kxsAutoReset != 0);
    // The toggled signal that normally does this is blocked here.
    m_minutes->setEnabled(m_data.kxsAutoReset != 0);

    ShowFont(m_videoFont, m_data.fontVideo);
    ShowFont(m_eventFont, m_data.fontEvents);
    ShowColor();
}

void CSettingsDlg::EnableAlarmControls()
{
    const bool on = m_alarm->isChecked();
    m_port->setEnabled(on);
    m_rts->setEnabled(on);
    m_dtr->setEnabled(on);
    // An NC box counts only together with its line, so it needs both the alarm and that line
    // ticked. Greying a box leaves its tick and its stored flag as they are.
    m_rtsNc->setEnabled(on && m_rts->isChecked());
    m_dtrNc->setEnabled(on && m_dtr->isChecked());
}

void CSettingsDlg::ShowFont(QLabel* sample, const LOGFONTA& font)
{
    const size_t n = ::strnlen(font.lfFaceName, sizeof font.lfFaceName);
    sample->setText(QStringLiteral("%1, %2").arg(QString::fromLatin1(font.lfFaceName, static_cast<qsizetype>(n)))
                        .arg(LogFontPixelHeight(font)));
}

void CSettingsDlg::ShowColor()
{
    QPalette pal = m_color->palette();
    pal.setColor(QPalette::Window, KxColor(m_data.colorVideo));
    m_color->setPalette(pal);
}

// Edits one of the record's fonts in place through the reference; a cancelled chooser returns
// before anything is written.
void CSettingsDlg::ChooseFont(LOGFONTA& font, QLabel* sample, const char* title)
{
    // The chooser lists only installed families and their own style names, and works in
    // points: it opens on the family and style that draw the stored face, at its height.
    QFont initial = LogFontToQFont(font);
    // QFontInfo reports the font that is really drawn after substitution, which can differ from
    // the family asked for.
    const QFontInfo drawn(initial);
    initial.setFamilies({drawn.family()});
    initial.setStyleName(drawn.styleName());
    initial.setPointSizeF(drawn.pointSizeF());
    QFontDialog dlg(initial, this);
    dlg.setObjectName(QStringLiteral("fontDialog"));
    dlg.setWindowTitle(QLatin1String(title));
    dlg.setOption(QFontDialog::DontUseNativeDialog);
    dlg.setOption(QFontDialog::ScalableFonts);
    dlg.setOption(QFontDialog::NonScalableFonts);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The old font is also the base, so fields the chooser does not know, such as the character
    // set, carry over.
    font = QFontToLogFont(dlg.selectedFont(), font);
    ShowFont(sample, font);
}

void CSettingsDlg::ChooseColor()
{
    QColorDialog dlg(KxColor(m_data.colorVideo), this);
    dlg.setObjectName(QStringLiteral("colorDialog"));
    dlg.setOption(QColorDialog::DontUseNativeDialog);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const QColor c = dlg.selectedColor();
    // The colour is stored without alpha, as a COLORREF.
    m_data.colorVideo = RGBColor(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
    ShowColor();
}

// Completes m_data from the controls that do not write to it themselves, then closes the dialog.
// The record has to be complete before QDialog::accept, because Edit copies it once exec returns.
void CSettingsDlg::accept()
{
    // Typed text counts as it stands, held to the ranges.
    m_zoom->interpretText();
    m_days->interpretText();
    m_minutes->interpretText();
    if (m_port->currentIndex() >= 0) {
        const QByteArray name = m_port->currentText().toLatin1();
        // Zeroing the whole array first ends the name and clears leftovers of a longer one.
        std::memset(m_data.alarmPort, 0, sizeof m_data.alarmPort);
        std::memcpy(m_data.alarmPort, name.constData(),
                    std::min<size_t>(static_cast<size_t>(name.size()), sizeof m_data.alarmPort - 1));
    }
    m_data.captureZoom = m_zoom->value() * 0.01;
    m_data.reportDays = m_days->value();
    m_data.autoResetMinutes = m_minutes->value();
    m_data.kxsAutoReset = m_autoReset->isChecked() ? TRUE : FALSE;
    QDialog::accept();
}

// The caller's record is replaced before save runs. A failed save is logged but still returns 1,
// so the new settings stay in force in memory although they were not stored.
int CSettingsDlg::Edit(SETTINGS_DATA& site, const SaveFn& save)
{
    Load(site);
    if (exec() != QDialog::Accepted)
        return 2;
    site = m_data;
    // An empty function is allowed and skips storing.
    if (save && !save(site))
        CKxLogger::Log(0, KX_ERROR, this, "CSettingsDlg::Edit", "The settings could not be stored");
    return 1;
}
