/*
 * Shows the phone list as a dialog and edits one call record at a time in a second dialog, which
 * can also play the welcome and message sounds as a test. The list dialog works straight on the
 * call centre's vector, where a row number is also the record's index, and rebuilds its rows after
 * each change. The edit dialog fills its widgets from the record, checks the input on OK and only
 * then writes back, so a refused or cancelled edit leaves the record as it was.
 */
#include "console/phone/PhoneDlg.h"

#include "console/phone/KxModem.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

namespace {

QString FromU16(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// QString holds UTF-16 in 16-bit units, so the cast changes only the type. The characters are
// copied, so the result outlives a temporary argument.
std::u16string ToU16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

// The call reads the file only when it plays it, where a fault reaches no operator.
bool IsReadableWave(const std::string& path, std::string* why)
{
    std::vector<uint8_t> image;
    // errno is read straight after the failed read; a call in between could overwrite the reason.
    if (!plat::ReadFile(path, image, CKxWaveFile::kMaxFileSize)) {
        *why = plat::FileErrorText(errno);
        return false;
    }
    // The layout is thrown away: only the verdict and the reason in why matter here.
    KxWaveLayout layout;
    return KxScanWave(image.data(), image.size(), layout, why);
}

} // namespace

// ---------------------------------------------------------------- edit dialog

std::vector<std::string> CPhoneEditDlg::ModemNames()
{
    // The position in this list is the line device number kept in PhoneRecord::modem, so the list
    // must have one entry per device, in device order. Without a usable modem it stays empty.
    std::vector<std::string> names;
    CKxModem probe;
    if (!probe.Create())
        return names;
    // A device whose name cannot be read still adds an empty entry. If device 1 of 3 were skipped,
    // device 2 would move to index 1 and a call would be stored for the wrong line.
    for (DWORD i = 0; i < probe.GetDeviceCount(); ++i) {
        char name[260];
        names.emplace_back(probe.GetDeviceName(i, name, sizeof name) ? name : "");
    }
    return names;
}

std::vector<PhoneVoice> CPhoneEditDlg::Voices()
{
    std::vector<PhoneVoice> voices;
    // The lambda captures nothing so that it can serve as a plain callback; the vector reaches it
    // through ctx.
    CKxSpeechPlayer::EnumVoice(
        [](const char* desc, const char16_t* id, void* ctx) -> BOOL {
            static_cast<std::vector<PhoneVoice>*>(ctx)->push_back({desc, id});
            return TRUE;
        },
        &voices);
    return voices;
}

// The voices are read in the initialiser list because both MakeGroup calls below fill their combo
// boxes from m_voices.
CPhoneEditDlg::CPhoneEditDlg(PhoneRecord& rec, IPhoneSite* site, QWidget* parent)
    : QDialog(parent), m_rec(rec), m_site(site), m_voices(Voices())
{
    setWindowTitle("Phone call edit");
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    top->addLayout(form);

    m_modem = new QComboBox;
    m_modem->setObjectName("modem");
    for (const std::string& n : ModemNames())
        m_modem->addItem(QString::fromStdString(n));
    // A modem that is not present now shows as no selection. With one device and rec.modem 2 the
    // index is -1, and accept() then keeps the 2 instead of replacing it.
    m_modem->setCurrentIndex(rec.modem >= 0 && rec.modem < m_modem->count() ? rec.modem : -1);
    form->addRow("Modem", m_modem);

    m_number = new QLineEdit(QString::fromLatin1(rec.command.number));
    m_number->setObjectName("number");
    // 259 characters and the closing zero fill 260 bytes.
    m_number->setMaxLength(259);
    // Only dialable characters can be typed.
    m_number->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9*#+,WPTwpt ]*"), m_number));
    form->addRow("Number", m_number);

    auto spin = [&](const char* name, int lo, int hi, int value) {
        auto* s = new QSpinBox;
        s->setObjectName(name);
        s->setRange(lo, hi);
        s->setValue(std::clamp(value, lo, hi));
        return s;
    };
    // The record holds milliseconds while the fields show whole seconds: 45000 appears as 45 and
    // goes back as 45000. A part of a second is dropped, so 1500 appears as 1 and is stored as
    // 1000 on OK.
    m_redials = spin("redials", 0, 30000, rec.command.redials);
    m_dialTime = spin("dialTime", 0, 30000, rec.command.dialTime / 1000);
    m_pause = spin("pause", 0, 30000, rec.command.pause / 1000);
    m_repeat = spin("repeat", 0, 10, rec.command.repeat);
    form->addRow("Redial", m_redials);
    form->addRow("Dial time (s)", m_dialTime);
    form->addRow("Pause (s)", m_pause);
    form->addRow("Repeat", m_repeat);

    top->addWidget(MakeGroup(m_welcome, "Welcome", "welcome", rec.command.welcomeKind, rec.command.welcome,
                             rec.command.welcomeVolume, rec.command.welcomeRate, rec.command.welcomeVoice));
    top->addWidget(MakeGroup(m_message, "Message", "message", rec.command.messageKind, rec.command.message,
                             rec.command.messageVolume, rec.command.messageRate, rec.command.messageVoice));

    auto* sensors = new QHBoxLayout;
    m_all = new QListWidget;
    m_all->setObjectName("sensorsAll");
    m_chosen = new QListWidget;
    m_chosen->setObjectName("sensorsChosen");
    for (QListWidget* l : {m_all, m_chosen})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without a site both sensor lists start empty.
    const int count = site ? site->GetSensorCount() : 0;
    // Maps a sensor index to its item. Rows cannot serve for this, since they shift as soon as the
    // first item is taken out of m_all.
    std::vector<QListWidgetItem*> items(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        auto* it = new QListWidgetItem(QString::fromStdString(site->GetSensorName(i)), m_all);
        // The sensor index travels with the item, as its row says nothing about the sensor once
        // items have moved between the lists. accept() reads it back from here.
        it->setData(Qt::UserRole, i);
        items[static_cast<size_t>(i)] = it;
    }
    // Moves the record's sensors over in their stored order. The slot is emptied after the move,
    // so a duplicate is skipped, as is an index outside the site: with 3 sensors, {2, 2, 7} moves
    // sensor 2 once and ignores the rest.
    for (int32_t s : rec.sensors) {
        if (s >= 0 && s < count && items[static_cast<size_t>(s)]) {
            m_chosen->addItem(m_all->takeItem(m_all->row(items[static_cast<size_t>(s)])));
            items[static_cast<size_t>(s)] = nullptr;
        }
    }
    auto* moves = new QVBoxLayout;
    const struct
    {
        const char* text;
        const char* name;
        bool toChosen;
        bool all;
    } buttons[] = {{">", "add", true, false}, {">>", "addAll", true, true}, {"<", "remove", false, false},
                   {"<<", "removeAll", false, true}};
    for (const auto& b : buttons) {
        auto* p = new QPushButton(b.text);
        p->setObjectName(b.name);
        // Copied into locals for the capture by value: the table ends with the constructor, but
        // the clicks come later.
        const bool toChosen = b.toChosen, all = b.all;
        connect(p, &QPushButton::clicked, this,
                [this, toChosen, all] { toChosen ? Move(m_all, m_chosen, all) : Move(m_chosen, m_all, all); });
        moves->addWidget(p);
    }
    // Each list under its label, the label the list's buddy.
    auto labelled = [](QListWidget* list, const char* text, const char* name) {
        auto* column = new QVBoxLayout;
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setBuddy(list);
        column->addWidget(label);
        column->addWidget(list);
        return column;
    };
    sensors->addLayout(labelled(m_all, "Sensors of the site", "sensorsAllLabel"));
    sensors->addLayout(moves);
    sensors->addLayout(labelled(m_chosen, "Sensors this call is for", "sensorsChosenLabel"));
    top->addLayout(sensors);

    m_error = new QLabel;
    m_error->setObjectName("error");
    m_error->setStyleSheet("color: red");
    top->addWidget(m_error);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &CPhoneEditDlg::accept);
    connect(box, &QDialogButtonBox::rejected, this, &CPhoneEditDlg::reject);
    top->addWidget(box);
}

// The player was given a pointer to m_testWave, so playback is stopped before the members are
// destroyed.
CPhoneEditDlg::~CPhoneEditDlg() { StopSound(); }

// Builds one sound group and fills g with its widgets. The lambdas keep a reference to g, so it
// must live as long as the dialog; both callers pass a member.
QWidget* CPhoneEditDlg::MakeGroup(Group& g, const QString& title, const QString& prefix, int kind, const char* file,
                                  int volume, int rate, const char16_t* voice)
{
    auto* box = new QGroupBox(title);
    auto* lay = new QFormLayout(box);
    auto* radios = new QHBoxLayout;
    g.kinds = new QButtonGroup(box);
    g.none = new QRadioButton("None");
    g.wave = new QRadioButton("Wave");
    g.text = new QRadioButton("Text-to-speech");
    g.none->setObjectName(prefix + "None");
    g.wave->setObjectName(prefix + "Wave");
    g.text->setObjectName(prefix + "Text");
    // The button ids are the KX_PLAY values themselves, so checkedId() gives the kind that the
    // record stores, with no translation.
    g.kinds->addButton(g.none, KX_PLAY_NONE);
    g.kinds->addButton(g.wave, KX_PLAY_WAVE);
    g.kinds->addButton(g.text, KX_PLAY_TEXT);
    for (QRadioButton* r : {g.none, g.wave, g.text})
        radios->addWidget(r);
    lay->addRow(radios);

    // Path and spoken text share one field of the record, and kind tells which it is. The other
    // line edit stays empty, so a text is never offered as a path. The path is in the local 8-bit
    // encoding, the text in UTF-8; Store() must write them the same way.
    g.file = new QLineEdit(kind == KX_PLAY_WAVE ? QString::fromLocal8Bit(file) : QString());
    g.file->setObjectName(prefix + "File");
    g.file->setMaxLength(259);
    g.browse = new QPushButton("...");
    g.browse->setObjectName(prefix + "Browse");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(g.file);
    fileRow->addWidget(g.browse);
    lay->addRow("Wave file", fileRow);
    connect(g.browse, &QPushButton::clicked, this, [this, &g] {
        const QString path = QFileDialog::getOpenFileName(this, "Wave file", g.file->text(),
                                                          "Windows wave files (*.wav)");
        // An empty path means the file dialog was cancelled; the old entry stays.
        if (!path.isEmpty())
            g.file->setText(path);
    });

    g.speech = new QLineEdit(kind == KX_PLAY_TEXT ? QString::fromUtf8(file) : QString());
    g.speech->setObjectName(prefix + "Speech");
    g.speech->setMaxLength(259);
    lay->addRow("Text", g.speech);
    g.voice = new QComboBox;
    g.voice->setObjectName(prefix + "Voice");
    // The voice is matched by its id; the description is only what the operator sees.
    const std::u16string want = KxText16(voice, 260);
    for (size_t i = 0; i < m_voices.size(); ++i) {
        g.voice->addItem(QString::fromStdString(m_voices[i].description), FromU16(m_voices[i].id));
        if (!want.empty() && m_voices[i].id == want)
            g.voice->setCurrentIndex(static_cast<int>(i));
    }
    // A combo box selects its first item by itself when it is filled. A record without a voice
    // needs the selection removed, or OK would store the first voice as if it had been chosen.
    if (want.empty())
        g.voice->setCurrentIndex(-1);
    lay->addRow("Voice", g.voice);
    g.volume = new QSlider(Qt::Horizontal);
    g.volume->setObjectName(prefix + "Volume");
    g.volume->setRange(0, 100);
    // Volume and rate count only for speech. For other kinds the sliders start at 100 and 0,
    // whatever the record holds.
    g.volume->setValue(kind == KX_PLAY_TEXT ? volume : 100);
    g.rate = new QSlider(Qt::Horizontal);
    g.rate->setObjectName(prefix + "Rate");
    g.rate->setRange(-10, 10);
    g.rate->setValue(kind == KX_PLAY_TEXT ? rate : 0);
    lay->addRow("Volume", g.volume);
    lay->addRow("Rate", g.rate);
    g.test = new QPushButton("Test");
    g.test->setObjectName(prefix + "Test");
    lay->addRow(g.test);
    const char* fn = prefix == "welcome" ? "CPhoneEditDlg::OnButtonWelcomeTest" : "CPhoneEditDlg::OnButtonMessageTest";
    // fn points to a string literal, so the captured pointer stays valid for later clicks.
    connect(g.test, &QPushButton::clicked, this, [this, &g, fn] { OnTest(g, fn); });

    (kind == KX_PLAY_WAVE ? g.wave : kind == KX_PLAY_TEXT ? g.text : g.none)->setChecked(true);
    // idClicked comes from the operator's clicks only, not from the setChecked above, so the first
    // state is set by the direct call below.
    connect(g.kinds, &QButtonGroup::idClicked, this, [this, &g] { UpdateGroup(g); });
    UpdateGroup(g);
    return box;
}

// Enables just the fields that belong to the checked kind. Disabled fields keep their contents, so
// switching from wave to text and back loses nothing before OK.
void CPhoneEditDlg::UpdateGroup(Group& g)
{
    const int kind = g.kinds->checkedId();
    g.file->setEnabled(kind == KX_PLAY_WAVE);
    g.browse->setEnabled(kind == KX_PLAY_WAVE);
    for (QWidget* w : {static_cast<QWidget*>(g.speech), static_cast<QWidget*>(g.voice),
                       static_cast<QWidget*>(g.volume), static_cast<QWidget*>(g.rate)})
        w->setEnabled(kind == KX_PLAY_TEXT);
    g.test->setEnabled(kind != KX_PLAY_NONE);
}

void CPhoneEditDlg::StopSound()
{
    m_wavePlayer.ResetWave();
    m_speech.Stop();
}

// Plays what the widgets hold now, not what the record holds, so a sound can be tried before OK.
// function is the name that goes into the log.
void CPhoneEditDlg::OnTest(Group& g, const char* function)
{
    // Must come first: m_testWave is loaded again below while an earlier test may still be playing
    // from it.
    StopSound();
    const int kind = g.kinds->checkedId();
    if (kind != KX_PLAY_WAVE && kind != KX_PLAY_TEXT) {
        CKxLogger::Log(0, KX_WARNING, this, function, "Unexpected situation (state=NONE)");
        return;
    }
    // Opened here, not on the player's thread, so the operator learns why nothing is heard;
    // logged as the alarm logs the same case.
    auto sink = std::make_shared<CKxAlsaSink>(m_soundDevice, kind == KX_PLAY_WAVE ? 8000 : 22050);
    std::string why;
    if (!sink->Open(&why)) {
        const std::string text = "No sound device <" + m_soundDevice + ">: " + why + ", the test is silent";
        CKxLogger::Log(0, KX_WARNING, this, function, "%s", text.c_str());
        m_error->setText(QString::fromStdString(text));
        m_bSoundFault = true;
        return;
    }
    // Clears the line only if it tells of the sound device; the reason of a refused OK stays until
    // it is replaced.
    if (m_bSoundFault) {
        m_error->clear();
        m_bSoundFault = false;
    }
    if (kind == KX_PLAY_WAVE) {
        const std::string path = g.file->text().toLocal8Bit().toStdString();
        if (m_testWave.Load(path.c_str()) && m_testWave.ConvertToPCM())
            m_wavePlayer.PlayWave(&m_testWave, std::move(sink));
    } else {
        const std::string text = g.speech->text().toUtf8().toStdString();
        const std::u16string voice = g.voice->currentIndex() >= 0 ? ToU16(g.voice->currentData().toString())
                                                                   : std::u16string();
        m_speech.Create(text.c_str(), std::move(sink), g.volume->value(), g.rate->value(), voice.c_str());
    }
}

// The items are collected first and moved afterwards, because taking one out shifts the rows
// behind it and a single loop would skip its neighbour. takeItem() hands over ownership and
// addItem() passes it to the other list, so no item is freed or leaked.
void CPhoneEditDlg::Move(QListWidget* from, QListWidget* to, bool all)
{
    std::vector<QListWidgetItem*> moving;
    for (int i = 0; i < from->count(); ++i)
        if (all || from->item(i)->isSelected())
            moving.push_back(from->item(i));
    for (QListWidgetItem* it : moving) {
        from->takeItem(from->row(it));
        it->setSelected(false);
        to->addItem(it);
    }
}

// Writes one group into its fields of the record; file and voice must each have room for 260
// elements. For None and Wave the volume and rate are left untouched.
void CPhoneEditDlg::Store(Group& g, int32_t& kind, char* file, int32_t& volume, int32_t& rate, char16_t* voice)
{
    kind = g.kinds->checkedId();
    // Both buffers are emptied for every kind, so a change to None leaves no old path, text or
    // voice behind.
    std::memset(file, 0, 260);
    KxCopyText16(voice, 260, u"");
    if (kind == KX_PLAY_WAVE) {
        KxCopyText(file, 260, g.file->text().toLocal8Bit().toStdString());
    } else if (kind == KX_PLAY_TEXT) {
        KxCopyText(file, 260, g.speech->text().toUtf8().toStdString());
        if (g.voice->currentIndex() >= 0)
            KxCopyText16(voice, 260, ToU16(g.voice->currentData().toString()));
        volume = g.volume->value();
        rate = g.rate->value();
    }
}

// The constant true lets RefuseWave() return the call's result directly.
bool CPhoneEditDlg::Refuse(const QString& why, QWidget* field)
{
    CKxLogger::Log(0, KX_WARNING, this, "CPhoneEditDlg::OnOK", "Call refused: %s", why.toUtf8().constData());
    m_error->setText(why);
    // The line now holds a refusal, which a later successful test must not clear.
    m_bSoundFault = false;
    field->setFocus();
    return true;
}

// Checks a group only when its kind is Wave; None and speech pass without a look at their fields.
bool CPhoneEditDlg::RefuseWave(Group& g, const QString& name)
{
    if (g.kinds->checkedId() != KX_PLAY_WAVE)
        return false;
    const QString path = g.file->text().trimmed();
    if (path.isEmpty())
        return Refuse(QString("The %1 is a wave: choose its file.").arg(name), g.file);
    std::string why;
    if (!IsReadableWave(path.toLocal8Bit().toStdString(), &why))
        return Refuse(QString("The %1 wave file %2 cannot be played: %3.")
                          .arg(name, path, QString::fromLocal8Bit(why.c_str())),
                      g.file);
    return false;
}

// All checks run before the first write to m_rec, and a refusal returns with the dialog still
// open. Keep that order, or a refused OK would leave the record half changed.
void CPhoneEditDlg::accept()
{
    const std::string number = m_number->text().toStdString();
    if (!KxIsDialableNumber(number.c_str())) {
        const QString text = m_number->text();
        // Sorts out which reason to show. "W,P" has only permitted characters but no digit, so it
        // gets the second message; "12a" fails the pattern and gets the third.
        const bool allowed = text.contains(QRegularExpression("^[0-9*#+,WPTwpt ]*$"));
        if (text.trimmed().isEmpty())
            Refuse("A number is needed: type the number to dial.", m_number);
        else if (allowed && !text.contains(QRegularExpression("[0-9]")))
            Refuse("The number holds no digit to dial.", m_number);
        else
            Refuse("The number may hold only 0-9 * # + , W P T and spaces.", m_number);
        return;
    }
    // The || stops at the first refusal, so a fault in the welcome is shown before the message is
    // looked at.
    if (RefuseWave(m_welcome, "welcome") || RefuseWave(m_message, "message"))
        return;
    StopSound();
    PHONE_COMMAND& c = m_rec.command;
    m_rec.modem = m_modem->currentIndex() >= 0 ? m_modem->currentIndex() : m_rec.modem;
    KxCopyText(c.number, sizeof c.number, number);
    c.redials = m_redials->value();
    c.dialTime = m_dialTime->value() * 1000;
    c.pause = m_pause->value() * 1000;
    Store(m_welcome, c.welcomeKind, c.welcome, c.welcomeVolume, c.welcomeRate, c.welcomeVoice);
    Store(m_message, c.messageKind, c.message, c.messageVolume, c.messageRate, c.messageVoice);
    c.repeat = m_repeat->value();
    // Rebuilt from the right-hand list in its shown order; stored indices that found no item on
    // opening are gone from here on.
    m_rec.sensors.clear();
    for (int i = 0; i < m_chosen->count(); ++i)
        m_rec.sensors.push_back(m_chosen->item(i)->data(Qt::UserRole).toInt());
    QDialog::accept();
}

// ---------------------------------------------------------------- list dialog

CPhoneDlg::CPhoneDlg(CPhoneCallCenter& list, QWidget* parent) : QDialog(parent), m_list(list)
{
    setWindowTitle("Phone list");
    auto* lay = new QHBoxLayout(this);
    m_box = new QListWidget;
    m_box->setObjectName("list");
    lay->addWidget(m_box);
    auto* buttons = new QVBoxLayout;
    m_add = new QPushButton("Add");
    m_add->setObjectName("add");
    auto* del = new QPushButton("Delete");
    del->setObjectName("delete");
    auto* edit = new QPushButton("Edit");
    edit->setObjectName("edit");
    auto* exit = new QPushButton("Exit");
    exit->setObjectName("exit");
    for (QPushButton* b : {m_add, del, edit, exit})
        buttons->addWidget(b);
    buttons->addStretch();
    lay->addLayout(buttons);
    connect(m_add, &QPushButton::clicked, this, &CPhoneDlg::OnAdd);
    connect(del, &QPushButton::clicked, this, &CPhoneDlg::OnDelete);
    connect(edit, &QPushButton::clicked, this, &CPhoneDlg::OnEdit);
    connect(m_box, &QListWidget::itemDoubleClicked, this, &CPhoneDlg::OnEdit);
    // reject() ends in done(), as Escape and the window's close button do, so each of these ways
    // out saves the edits.
    connect(exit, &QPushButton::clicked, this, &CPhoneDlg::reject);
    Rebuild();
}

void CPhoneDlg::Edit(CPhoneCallCenter& list, QWidget* parent)
{
    CPhoneDlg dlg(list, parent);
    dlg.exec();
}

// Clearing the box also loses the current row; OnEdit() sets it again afterwards.
void CPhoneDlg::Rebuild()
{
    m_box->clear();
    for (const PhoneRecord& r : m_list.Commands())
        m_box->addItem(QString::fromLatin1(r.command.number));
    // The reader takes at most this many: a longer list would not come back.
    m_add->setEnabled(static_cast<int>(m_list.Commands().size()) < kPhoneListMax);
}

// Virtual so that a derived class can supply the edit without opening the modal dialog.
bool CPhoneDlg::EditRecord(PhoneRecord& rec)
{
    CPhoneEditDlg dlg(rec, m_list.Site(), this);
    return dlg.exec() == QDialog::Accepted;
}

void CPhoneDlg::OnAdd()
{
    if (static_cast<int>(m_list.Commands().size()) >= kPhoneListMax)
        return;
    // Stays outside the list until it is accepted, so a cancelled Add leaves nothing to remove.
    PhoneRecord rec;
    if (EditRecord(rec)) {
        rec.performed = 0;
        m_list.Commands().push_back(std::move(rec));
        m_edited = true;
    }
    Rebuild();
}

void CPhoneDlg::OnDelete()
{
    // currentRow() is -1 when nothing is selected, which the check below turns into no action.
    const int row = m_box->currentRow();
    if (row < 0 || row >= static_cast<int>(m_list.Commands().size()))
        return;
    m_list.Commands().erase(m_list.Commands().begin() + row);
    m_edited = true;
    Rebuild();
}

void CPhoneDlg::OnEdit()
{
    const int row = m_box->currentRow();
    if (row < 0 || row >= static_cast<int>(m_list.Commands().size()))
        return;
    // Edited as a copy and put back only when accepted.
    PhoneRecord copy = m_list.Commands()[static_cast<size_t>(row)];
    if (EditRecord(copy)) {
        // An accepted edit starts the record again at 0, even if no field was changed.
        copy.performed = 0;
        m_list.Commands()[static_cast<size_t>(row)] = std::move(copy);
        m_edited = true;
    }
    Rebuild();
    m_box->setCurrentRow(row);
}

// Saving comes before the base class closes the dialog. The flag keeps an unchanged list from
// being written and is cleared so that a second call does not save again.
void CPhoneDlg::done(int r)
{
    // Saved as the dialog closes: a crash later loses no edit.
    if (m_edited && !m_list.SaveEdited())
        CKxLogger::Log(0, KX_ERROR, this, "CPhoneDlg::OnCancel", "The phone list could not be saved");
    m_edited = false;
    QDialog::done(r);
}
