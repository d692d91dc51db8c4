/*
 * Edits the iris and frame delay settings, and opens a live panel of driver controls for the
 * capture device behind a chosen video window. Load fills the spin boxes and the window list;
 * accept checks every field of kFields before it hands the values to the base and the site.
 * DeviceOf walks the GStreamer pipeline of the selected window's stream to a device node, which
 * the controls factory turns into an IVideoControls. CVideoControlsDlg owns that object and writes
 * to the driver directly, so Cancel in the settings dialog does not undo those changes.
 */
#include "video/base/VideoSettingsDlg.h"

#include "core/base/KxLogger.h"
#include "video/base/VideoBase.h"
#include "video/base/VideoBaseSite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <gst/gst.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

KX_BUILD_STAMP();

namespace {

// One row per spin box: the constructor builds the box from it, and accept takes the limits and
// the error text from the same row.
struct FIELD
{
    int id;
    const char* name; // for the error line
    int minimum;
    int maximum;
    int digits; // shown at least
};

// Every id used as an index into m_Spins needs a row here, because operator[] on the map yields a
// null pointer for an id the constructor did not fill. The order is also the order of checking, so
// the first bad row is the one reported.
constexpr FIELD kFields[] = {
    {CVideoSettingsDlg::IDC_DAY_HOUR, "Day hour", 0, 23, 2},
    {CVideoSettingsDlg::IDC_DAY_MINUTE, "Day minute", 0, 59, 2},
    {CVideoSettingsDlg::IDC_DAY_IRIS, "Day iris", 0, 100, 0},
    {CVideoSettingsDlg::IDC_NIGHT_HOUR, "Night hour", 0, 23, 2},
    {CVideoSettingsDlg::IDC_NIGHT_MINUTE, "Night minute", 0, 59, 2},
    {CVideoSettingsDlg::IDC_NIGHT_IRIS, "Night iris", 0, 100, 0},
    {CVideoSettingsDlg::IDC_FRAME_DELAY, "Frame delay", 0, 50, 0},
};

// Repeats a call that a signal interrupted. Any other failure comes back as a negative result with
// errno untouched, which Set relies on for its log line.
int Xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// The driver's name field need not be terminated.
std::string DriverText(const __u8* text, size_t size)
{
    const char* p = reinterpret_cast<const char*>(text);
    return std::string(p, ::strnlen(p, size));
}

// Owns the descriptor from construction on and closes it in the destructor, so whoever holds the
// object keeps the device node open.
class CV4L2Controls : public IVideoControls
{
public:
    explicit CV4L2Controls(int fd) : m_fd(fd) {}
    ~CV4L2Controls() override { ::close(m_fd); }

    // Walks the driver's controls in id order through the NEXT_CTRL flag and keeps those an editor
    // can be built for: integer, boolean or menu, writable, and with a range that is not reversed.
    std::vector<CONTROL> List() override
    {
        std::vector<CONTROL> out;
        v4l2_queryctrl q{};
        // The flag with id 0 asks for the first control there is.
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        // Bounded: a driver that never ends its list cannot hold us.
        for (int n = 0; n < 256 && Xioctl(m_fd, VIDIOC_QUERYCTRL, &q) == 0; ++n) {
            // Read-only controls are dropped as well as disabled ones, since each editor exists to
            // write.
            const bool usable = !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY));
            CONTROL c;
            c.id = q.id;
            c.name = DriverText(q.name, sizeof q.name);
            c.minimum = q.minimum;
            c.maximum = q.maximum;
            // A step of 0 would leave the slider's arrow keys without effect.
            c.step = q.step > 0 ? q.step : 1;
            c.defaultValue = q.default_value;
            // The walk also returns entries without a simple value, such as class headings and
            // buttons. They get type 0, which the check below drops.
            if (q.type == V4L2_CTRL_TYPE_INTEGER)
                c.type = kInteger;
            else if (q.type == V4L2_CTRL_TYPE_BOOLEAN)
                c.type = kBoolean;
            else if (q.type == V4L2_CTRL_TYPE_MENU)
                c.type = kMenu;
            else
                c.type = 0;
            // The width limit keeps a senseless range from causing a long run of ioctls: 0 to 63
            // is still read, 0 to 64 is not.
            if (c.type == kMenu && c.maximum >= c.minimum && c.maximum - c.minimum < 64) {
                for (int i = c.minimum; i <= c.maximum; ++i) {
                    v4l2_querymenu m{};
                    m.id = q.id;
                    m.index = static_cast<__u32>(i);
                    // Menus may have gaps. An index the driver refuses is left out, so a position
                    // in c.menu is not the same as the driver's index, which is stored beside the
                    // name.
                    if (Xioctl(m_fd, VIDIOC_QUERYMENU, &m) == 0)
                        c.menu.emplace_back(i, DriverText(m.name, sizeof m.name));
                }
            }
            if (usable && c.type != 0 && c.minimum <= c.maximum)
                out.push_back(std::move(c));
            // The driver has overwritten q.id with the id it found. Without the flag the next
            // query would return this same control again until the bound ends the loop.
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return out;
    }
    // On failure *value stays as it was; the controls dialog relies on this to fall back to the
    // default value.
    BOOL Get(uint32_t id, int* value) override
    {
        v4l2_control c{};
        c.id = id;
        if (Xioctl(m_fd, VIDIOC_G_CTRL, &c) != 0)
            return FALSE;
        *value = c.value;
        return TRUE;
    }
    BOOL Set(uint32_t id, int value) override
    {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        if (Xioctl(m_fd, VIDIOC_S_CTRL, &c) != 0) {
            CKxLogger::Log(0, KX_WARNING, this, "CV4L2Controls::Set", "control 0x%08X refused (errno %d)", id, errno);
            return FALSE;
        }
        return TRUE;
    }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<IVideoControls> OpenV4L2Controls(const std::string& deviceNode)
{
    if (deviceNode.empty())
        return nullptr;
    // O_CLOEXEC keeps child processes from inheriting the device.
    const int fd = ::open(deviceNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // From here on the object owns fd, so the null return below closes it too.
    auto controls = std::make_unique<CV4L2Controls>(fd);
    if (controls->List().empty())
        return nullptr;
    return controls;
}

// ---------------------------------------------------------------------------- controls

CVideoControlsDlg::CVideoControlsDlg(std::unique_ptr<IVideoControls> controls, const QString& title,
                                     QWidget* parent)
    : QDialog(parent), m_pControls(std::move(controls))
{
    setWindowTitle(title);
    auto* form = new QFormLayout;
    IVideoControls* dev = m_pControls.get();
    // Without controls the loop runs over an empty list and the dialog shows only its Close
    // button.
    for (const IVideoControls::CONTROL& c : dev ? dev->List() : std::vector<IVideoControls::CONTROL>{}) {
        int value = c.defaultValue;
        // The result is not needed: if the read fails, value still holds the default.
        dev->Get(c.id, &value);
        const uint32_t id = c.id;
        QWidget* editor = nullptr;
        if (c.type == IVideoControls::kBoolean) {
            auto* box = new QCheckBox;
            box->setChecked(value != 0);
            // The lambdas keep the bare pointer dev, which m_pControls owns for the life of the
            // dialog. Each connection is made after the starting value is set, so that building
            // the dialog writes nothing to the driver.
            connect(box, &QCheckBox::toggled, this, [dev, id](bool on) { dev->Set(id, on ? 1 : 0); });
            editor = box;
        } else if (c.type == IVideoControls::kMenu) {
            auto* combo = new QComboBox;
            for (const auto& [index, name] : c.menu) {
                // The driver's index travels as item data because rows close up over gaps: indices
                // 0, 1 and 3 sit in rows 0, 1 and 2.
                combo->addItem(QString::fromStdString(name), index);
                if (index == value)
                    combo->setCurrentIndex(combo->count() - 1);
            }
            // activated reports only a choice by the user, not a change made by code.
            connect(combo, &QComboBox::activated, this, [dev, id, combo](int row) {
                dev->Set(id, combo->itemData(row).toInt());
            });
            editor = combo;
        } else {
            auto* slider = new QSlider(Qt::Horizontal);
            // The range must come before the value, as a slider clamps to the range it has at that
            // moment, 0 to 99 at first.
            slider->setRange(c.minimum, c.maximum);
            slider->setSingleStep(c.step);
            slider->setValue(value);
            connect(slider, &QSlider::valueChanged, this, [dev, id](int v) { dev->Set(id, v); });
            editor = slider;
        }
        m_Editors[id] = editor;
        form->addRow(QString::fromStdString(c.name), editor);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
}

QWidget* CVideoControlsDlg::GetEditor(uint32_t id) const
{
    const auto it = m_Editors.find(id);
    return it == m_Editors.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------- spin

CRangeSpin::CRangeSpin(int minimum, int maximum, int digits, QWidget* parent)
    : QSpinBox(parent), m_minimum(minimum), m_maximum(maximum), m_digits(digits)
{
    // The box itself takes every number an int holds; the range is checked on OK.
    setRange(minimum < 0 ? std::numeric_limits<int>::min() : 0, std::numeric_limits<int>::max());
}

// Clamps the result to the field's own range, not the box's wide one. With 99 typed into an hour
// field, one step down gives 98 and therefore 23. The sum is made in long long because the box may
// hold the largest int.
void CRangeSpin::stepBy(int steps)
{
    const long long next = static_cast<long long>(value()) + steps;
    setValue(static_cast<int>(std::clamp<long long>(next, m_minimum, m_maximum)));
    selectAll();
}

// Qt sizes the box for its widest number, 2147483647. The difference in width between that text
// and the field's own maximum, such as 23, is taken off again.
QSize CRangeSpin::Narrowed(QSize size) const
{
    const QFontMetrics fm = fontMetrics();
    const int spare = fm.horizontalAdvance(textFromValue(maximum())) - fm.horizontalAdvance(textFromValue(m_maximum));
    size.setWidth(size.width() - std::max(spare, 0));
    return size;
}

QSize CRangeSpin::sizeHint() const
{
    return Narrowed(QSpinBox::sizeHint());
}

QSize CRangeSpin::minimumSizeHint() const
{
    return Narrowed(QSpinBox::minimumSizeHint());
}

// The arrows follow the field's range, so a typed 99 in an hour field can only be stepped down.
QAbstractSpinBox::StepEnabled CRangeSpin::stepEnabled() const
{
    StepEnabled e = StepNone;
    if (value() < m_maximum)
        e |= StepUpEnabled;
    if (value() > m_minimum)
        e |= StepDownEnabled;
    return e;
}

QString CRangeSpin::textFromValue(int value) const
{
    // The width pads with zeros: 7 becomes 07 with two digits and stays 7 with none. Negative
    // numbers are shown without padding.
    return value >= 0 ? QString("%1").arg(value, m_digits, 10, QChar('0')) : QString::number(value);
}

// ---------------------------------------------------------------------------- dialog

CVideoSettingsDlg::CVideoSettingsDlg(QWidget* parent) : QDialog(parent), m_ControlsFactory(&OpenV4L2Controls)
{
    setWindowTitle("Video settings");
    for (const FIELD& f : kFields) {
        // Created without a parent; the layouts below hand each box to its group, which then owns
        // it.
        auto* spin = new CRangeSpin(f.minimum, f.maximum, f.digits);
        spin->setAccessibleName(f.name);
        m_Spins[f.id] = spin;
    }
    auto* iris = new QGroupBox("Iris control");
    auto* grid = new QGridLayout(iris);
    grid->addWidget(new QLabel("Time (HH:MM)"), 0, 1, 1, 3);
    grid->addWidget(new QLabel("%"), 0, 4);
    grid->addWidget(new QLabel("Day"), 1, 0);
    grid->addWidget(m_Spins[IDC_DAY_HOUR], 1, 1);
    grid->addWidget(new QLabel(":"), 1, 2);
    grid->addWidget(m_Spins[IDC_DAY_MINUTE], 1, 3);
    grid->addWidget(m_Spins[IDC_DAY_IRIS], 1, 4);
    grid->addWidget(new QLabel("Night"), 2, 0);
    grid->addWidget(m_Spins[IDC_NIGHT_HOUR], 2, 1);
    grid->addWidget(new QLabel(":"), 2, 2);
    grid->addWidget(m_Spins[IDC_NIGHT_MINUTE], 2, 3);
    grid->addWidget(m_Spins[IDC_NIGHT_IRIS], 2, 4);

    auto* delay = new QGroupBox("Frame delay");
    (new QHBoxLayout(delay))->addWidget(m_Spins[IDC_FRAME_DELAY]);

    auto* property = new QGroupBox("Video property");
    auto* row = new QHBoxLayout(property);
    m_pCombo = new QComboBox;
    m_pProperty = new QPushButton("...");
    // Otherwise Enter could press this button in place of OK while it has the focus.
    m_pProperty->setAutoDefault(false);
    row->addWidget(m_pCombo, 1);
    row->addWidget(m_pProperty);
    connect(m_pProperty, &QPushButton::clicked, this, [this] { OnButtonVideo(); });
    connect(m_pCombo, &QComboBox::currentIndexChanged, this, [this](int) { UpdatePropertyButton(); });

    m_pError = new QLabel;
    m_pError->setStyleSheet("color: #b00000");
    m_pError->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVideoSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QVBoxLayout(this);
    top->addWidget(iris);
    top->addWidget(delay);
    top->addWidget(property);
    top->addWidget(m_pError);
    top->addWidget(buttons);
}

CVideoSettingsDlg::~CVideoSettingsDlg() = default;

// Rounds down to a whole percent, so 0.295 gives 29. Infinity and NaN give 0, because converting
// them to int is undefined.
int CVideoSettingsDlg::ToPercent(double value)
{
    if (!std::isfinite(value))
        return 0;
    // 0.29 x 100 is 28.999...: without the small lift each OK would store a lower value.
    return static_cast<int>(std::floor(value * 100 + 1e-6));
}

CRangeSpin* CVideoSettingsDlg::GetSpin(int editId) const
{
    const auto it = m_Spins.find(editId);
    return it == m_Spins.end() ? nullptr : it->second;
}

QString CVideoSettingsDlg::GetError() const
{
    // isHidden tells whether the label itself was hidden, so the error can be read even while the
    // dialog is not on the screen.
    return m_pError->isVisible() || !m_pError->isHidden() ? m_pError->text() : QString();
}

void CVideoSettingsDlg::Load(CVideoBase* base, IVideoBaseSite* site)
{
    // Set before the list is rebuilt, since clear and addItem can signal an index change that
    // leads to UpdatePropertyButton and so to m_pBase.
    m_pBase = base;
    m_pSite = site;
    if (base)
        m_Spins[IDC_FRAME_DELAY]->setValue(base->GetFramesPerInput());
    // Either pointer may be null; the matching fields then keep what they show. A stored value
    // above a field's range is shown as it is and refused on OK.
    if (site) {
        const IRIS_SETTINGS iris = site->GetIrisSettings();
        m_Spins[IDC_DAY_HOUR]->setValue(iris.dayHour);
        m_Spins[IDC_DAY_MINUTE]->setValue(iris.dayMinute);
        m_Spins[IDC_DAY_IRIS]->setValue(ToPercent(iris.dayValue));
        m_Spins[IDC_NIGHT_HOUR]->setValue(iris.nightHour);
        m_Spins[IDC_NIGHT_MINUTE]->setValue(iris.nightMinute);
        m_Spins[IDC_NIGHT_IRIS]->setValue(ToPercent(iris.nightValue));
    }
    m_pCombo->clear();
    for (int i = 0; base && i < base->GetHandedOut(); ++i)
        if (CDDVideoWnd* w = base->GetWindow(i))
            m_pCombo->addItem(w->windowTitle());
    m_pCombo->setEnabled(m_pCombo->count() > 0);
    if (m_pCombo->count() > 0)
        m_pCombo->setCurrentIndex(0);
    m_pError->hide();
    // Called directly as well, because a list that was empty and stays empty signals no index
    // change.
    UpdatePropertyButton();
}

int CVideoSettingsDlg::Edit(CVideoBase* base, IVideoBaseSite* site)
{
    Load(base, site);
    return exec();
}

void CVideoSettingsDlg::accept()
{
    // Values are gathered first and stored only when all fields have passed, so a refused field
    // leaves both the base and the site unchanged.
    std::map<int, int> values;
    for (const FIELD& f : kFields) {
        CRangeSpin* spin = m_Spins[f.id];
        // What the field shows, also when OK came before the field gave up the focus.
        spin->interpretText();
        bool ok = false;
        const int v = spin->cleanText().trimmed().toInt(&ok);
        if (!ok || v < f.minimum || v > f.maximum) {
            m_pError->setText(QString("%1 must lie between %2 and %3.").arg(f.name).arg(f.minimum).arg(f.maximum));
            m_pError->show();
            spin->setFocus();
            spin->selectAll();
            return; // the dialog stays open
        }
        values[f.id] = v;
    }
    m_pError->hide();
    if (m_pBase)
        m_pBase->SetFramesPerInput(values[IDC_FRAME_DELAY]);
    if (m_pSite) {
        IRIS_SETTINGS iris;
        iris.dayHour = values[IDC_DAY_HOUR];
        iris.dayMinute = values[IDC_DAY_MINUTE];
        iris.dayValue = FromPercent(values[IDC_DAY_IRIS]);
        iris.nightHour = values[IDC_NIGHT_HOUR];
        iris.nightMinute = values[IDC_NIGHT_MINUTE];
        iris.nightValue = FromPercent(values[IDC_NIGHT_IRIS]);
        m_pSite->SetIrisSettings(iris);
    }
    QDialog::accept();
}

CDDVideoWnd* CVideoSettingsDlg::SelectedWindow() const
{
    const int row = m_pCombo->currentIndex();
    return row >= 0 && m_pBase ? m_pBase->GetWindow(row) : nullptr;
}

// Returns the first device property found on the way from the grabber towards the source, or an
// empty string. For v4l2src, queue, appsink this takes two steps upstream.
std::string CVideoSettingsDlg::DeviceOf(const CDDVideoWnd* window) const
{
    CDirectShowStreamVideo* stream = m_pBase ? m_pBase->FindStreamOf(window) : nullptr;
    GstElement* element = stream ? stream->GetGrabber() : nullptr;
    if (!element)
        return {};
    // The walk holds one reference to its current element. Taking one here lets each step release
    // it in the same way, as gst_pad_get_parent_element also returns a reference.
    gst_object_ref(element);
    // Upstream from the appsink to the element that names a device node.
    for (int depth = 0; element && depth < 16; ++depth) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device")) {
            gchar* node = nullptr;
            g_object_get(element, "device", &node, nullptr);
            std::string out = node ? node : "";
            g_free(node);
            gst_object_unref(element);
            return out;
        }
        // An element without a static pad named sink, or with nothing linked to it, ends the walk
        // with an empty result.
        GstPad* sink = gst_element_get_static_pad(element, "sink");
        GstPad* peer = sink ? gst_pad_get_peer(sink) : nullptr;
        GstElement* next = peer ? gst_pad_get_parent_element(peer) : nullptr;
        if (peer)
            gst_object_unref(peer);
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(element);
        element = next;
    }
    // Reached with an element only when the 16 steps ran out; its reference is still ours.
    if (element)
        gst_object_unref(element);
    return {};
}

void CVideoSettingsDlg::UpdatePropertyButton()
{
    // Without driver controls there is nothing to open.
    const std::string node = DeviceOf(SelectedWindow());
    // Opens the device just to learn whether it has controls; it is closed again when this
    // function returns.
    std::unique_ptr<IVideoControls> controls = node.empty() || !m_ControlsFactory ? nullptr : m_ControlsFactory(node);
    m_pProperty->setEnabled(controls != nullptr);
}

void CVideoSettingsDlg::OnButtonVideo()
{
    CDDVideoWnd* window = SelectedWindow();
    if (!window || !m_ControlsFactory)
        return;
    const std::string node = DeviceOf(window);
    std::unique_ptr<IVideoControls> controls = node.empty() ? nullptr : m_ControlsFactory(node);
    if (!controls) {
        CKxLogger::Log(0, KX_WARNING, this, "CVideoSettingsDlg::OnButtonVideo", "no controls for %s", node.c_str());
        return;
    }
    // The controls dialog is kept after closing, so at most one exists. It goes only once new
    // controls are at hand; its successor is a child of this dialog.
    delete m_pControlsDlg;
    m_pControlsDlg = new CVideoControlsDlg(std::move(controls), window->windowTitle(), this);
    // open returns at once, unlike exec, and the controls dialog stays modal to this window.
    m_pControlsDlg->open();
}
