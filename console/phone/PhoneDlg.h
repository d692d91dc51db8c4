// The "Phone list" dialog and its "Phone call edit" dialog.
#pragma once

#include "console/phone/KxSpeechPlayer.h"
#include "console/phone/KxWaveFile.h"
#include "console/phone/KxWavePlayer.h"
#include "console/phone/PhoneCallCenter.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

struct PhoneVoice
{
    std::string description;
    std::u16string id;
};

class CPhoneEditDlg : public QDialog
{
public:
    // Edits rec in place when accepted. Modem names and voices are read on opening.
    CPhoneEditDlg(PhoneRecord& rec, IPhoneSite* site, QWidget* parent = nullptr);
    ~CPhoneEditDlg() override;

    static std::vector<std::string> ModemNames();
    static std::vector<PhoneVoice> Voices();
    // The sound card the Test buttons play on ("default"; tests use "null").
    void SetSoundDevice(const std::string& device) { m_soundDevice = device; }

    void accept() override;

private:
    struct Group
    {
        QRadioButton* none;
        QRadioButton* wave;
        QRadioButton* text;
        QButtonGroup* kinds;
        QLineEdit* file;
        QPushButton* browse;
        QLineEdit* speech;
        QComboBox* voice;
        QSlider* volume;
        QSlider* rate;
        QPushButton* test;
    };
    QWidget* MakeGroup(Group& g, const QString& title, const QString& prefix, int kind, const char* file,
                       int volume, int rate, const char16_t* voice);
    void UpdateGroup(Group& g);
    void OnTest(Group& g, const char* function);
    void Move(QListWidget* from, QListWidget* to, bool all);
    void Store(Group& g, int32_t& kind, char* file, int32_t& volume, int32_t& rate, char16_t* voice);
    void StopSound();
    // Tells the operator why OK is refused, logs it and puts the focus on the field; true.
    bool Refuse(const QString& why, QWidget* field);
    // True, after Refuse, for a wave choice whose file cannot be played.
    bool RefuseWave(Group& g, const QString& name);

    PhoneRecord& m_rec;
    IPhoneSite* m_site;
    std::vector<PhoneVoice> m_voices;
    std::string m_soundDevice = "default";
    QComboBox* m_modem;
    QLineEdit* m_number;
    QSpinBox* m_redials;
    QSpinBox* m_dialTime;
    QSpinBox* m_pause;
    QSpinBox* m_repeat;
    QLabel* m_error;
    bool m_bSoundFault = false; // m_error tells of the missing sound device
    Group m_welcome{};
    Group m_message{};
    QListWidget* m_all;
    QListWidget* m_chosen;
    CKxWaveFile m_testWave;
    CKxWavePlayer m_wavePlayer;
    CKxSpeechPlayer m_speech;
};

class CPhoneDlg : public QDialog
{
public:
    explicit CPhoneDlg(CPhoneCallCenter& list, QWidget* parent = nullptr);
    // The modal "Phone list" dialog; an edited list is saved when it closes.
    static void Edit(CPhoneCallCenter& list, QWidget* parent = nullptr);

    void done(int r) override;
    bool IsEdited() const { return m_edited; }

protected:
    // Opens the edit dialog on a record; true when it was accepted.
    virtual bool EditRecord(PhoneRecord& rec);

private:
    void Rebuild();
    void OnAdd();
    void OnDelete();
    void OnEdit();

    CPhoneCallCenter& m_list;
    QListWidget* m_box;
    QPushButton* m_add;
    bool m_edited = false;
};
