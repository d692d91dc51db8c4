// Root of the configuration tree: thirteen groups of device objects, the dry-contact
// templates, the map background's name and size, the site title and the option flag.
// One factory reads one setup file; the site builder takes what it needs and drops it.
#pragma once

#include "site/config/OFDevice.h"
#include "site/config/ProtectedString.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CKxArchive;

namespace OFNS {

class ISetupNotifier;

inline constexpr const char* kSetupVersion = "SetupKXS Version 2.03";

// Texts the operator is shown.
inline constexpr const char* kTextIncompatibleVersion = "Incompatible version";
inline constexpr const char* kTextSetupDamaged = "The setup file is damaged";

struct OF_GROUP
{
    int type = 0;
    std::vector<std::unique_ptr<COFDevice>> objects; // only objects read completely
    int GetCount() const { return static_cast<int>(objects.size()); }
};

class CObjectFactory
{
public:
    CObjectFactory();
    ~CObjectFactory();
    CObjectFactory(const CObjectFactory&) = delete;
    CObjectFactory& operator=(const CObjectFactory&) = delete;

    // A new object of the type code's class with this factory recorded in it; nullptr
    // for code 1 and codes outside 0..12.
    std::unique_ptr<COFDevice> CreateDevice(int type, size_t* objectBytes = nullptr);

    // Loading reads the whole tree and catches every error of the data: it logs
    // "Exception 0x%08X", tells the operator and keeps the objects read completely.
    // Storing writes the tree (with the five trailing values the editor appends).
    void Serialize(CKxArchive& ar);
    // Reads a setup file stored nine bits to the byte. 1 when it was read whole; 0 when
    // it could not be opened or read, had another version or was damaged (each told to
    // the operator and logged).
    int Load(const std::string& path);
    // The same over the file's bytes already unpacked (tests, fuzzing); path names the
    // group file.
    int LoadFromBytes(const BYTE* data, size_t size, const std::string& path);

    // Stores the name and measures the picture from the group file: map width 1000,
    // height 1000 x picture height / picture width, 1000 when it cannot be measured.
    void SetBackground(const std::string& name);
    COFDevice* GetObject(int index, int type) const;
    // The object and pin a link names; nullptr when either does not exist (a position
    // beyond the object's pins counts as no pin).
    COFDevice* GetObject(const OF_LINK& link) const;
    COFPin* GetLinkedPin(const OF_LINK& link, COFDevice** device = nullptr) const;
    // The devices a line reaches: from the socket's first pin (a line pin) along line
    // pins from device to device, each device once, the socket itself never, in the
    // order they are reached.
    std::vector<COFDevice*> GetLineDevices(const COFDevice& socket) const;
    int GetProtectedString(std::string& out) const;

    void SetNotifier(ISetupNotifier* notifier) { m_pNotifier = notifier; }

    const OF_GROUP& GetGroup(int type) const { return m_groups[static_cast<size_t>(type)]; }
    int GetGroupCount(int type) const;
    const std::vector<std::unique_ptr<COFTemplateDC>>& GetTemplates() const { return m_templates; }
    int GetTemplateCount() const { return static_cast<int>(m_templates.size()); }
    const COFTemplateDC* GetTemplate(int index) const;
    const std::string& GetBackgroundName() const { return m_strBackground; }
    int GetMapWidth() const { return m_nMapWidth; }
    int GetMapHeight() const { return m_nMapHeight; }
    double GetWorldWidth() const { return m_dWorldWidth; }
    int GetOptionFlag() const { return m_nOptionFlag; }
    const std::string& GetGroupFileName() const { return m_strGroupFile; }
    // 0 after a complete read, else the code of the error that ended it.
    DWORD GetReadError() const { return m_dwReadError; }
    bool IsVersionAccepted() const { return m_bVersionOk; }
    // The file could not be opened (nothing of it was read); any other error is the
    // reader refusing what it read.
    bool IsFileError() const;

    // Building a tree to store (the setup-file writer).
    // Appends to the object's group; sets its index and the owner fields of its pins.
    COFDevice* AddDevice(std::unique_ptr<COFDevice> device);
    COFTemplateDC* AddTemplate(std::unique_ptr<COFTemplateDC> tmpl);
    void SetWorldWidth(double w) { m_dWorldWidth = w; }
    void SetOptionFlag(int flag) { m_nOptionFlag = flag; }
    void SetMapSize(int width, int height);
    void SetBackgroundName(const std::string& name) { m_strBackground = name; }
    void SetGroupFileName(const std::string& path) { m_strGroupFile = path; }
    // False when the title cannot be stored (see EncodeProtectedBlock).
    bool SetProtectedString(const std::string& title);
    const std::vector<BYTE>& GetProtectedBlock() const { return m_protected; }

private:
    void Clear();
    void Read(CKxArchive& ar);
    void Store(CKxArchive& ar);
    void Notify(const std::string& text);

    std::array<OF_GROUP, OF_TYPE_COUNT> m_groups;
    std::vector<std::unique_ptr<COFTemplateDC>> m_templates;
    std::string m_strBackground;
    int m_nMapWidth = 1000;
    int m_nMapHeight = 1000;
    double m_dWorldWidth = 1000.0;
    std::string m_strGroupFile;
    std::vector<BYTE> m_protected; // the stored bytes, at most 1024
    int m_nOptionFlag = 0;
    DWORD m_dwReadError = 0;
    bool m_bVersionOk = true;
    ISetupNotifier* m_pNotifier = nullptr;
};

} // namespace OFNS
