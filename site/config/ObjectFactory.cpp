/*
 * Holds a site's whole configuration: device groups by type code, dry-contact templates, the
 * background with its map size, and the title block. Load decodes the file into memory and hands
 * the bytes to LoadFromBytes, which wraps them in an archive for Serialize; that leads to Read or
 * Store, two methods that must keep the same field order. A failed load leaves its code in
 * m_dwReadError. Links name a device by type and index, so a device's place in its group is its
 * identity, and links are resolved only when someone asks.
 */
#include "site/config/ObjectFactory.h"

#include "core/base/KxLogger.h"
#include "core/files/KxBitCode.h"
#include "core/files/KxGroupFile.h"
#include "platform/Files.h"
#include "site/config/Archive.h"
#include "site/config/PictureSize.h"
#include "site/config/SetupNotifier.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

KX_BUILD_STAMP();

namespace OFNS {

namespace {

// These share m_dwReadError with the codes of archive exceptions; 0 there means no error.
enum : DWORD {
    KX_SETUP_NO_MEMORY = 0xE0A10010,
    KX_SETUP_CANNOT_OPEN = 0xE0A10011,
    KX_SETUP_TOO_LARGE = 0xE0A10012,
    KX_SETUP_VERSION = 0xE0A10013,
    KX_SETUP_UNEXPECTED = 0xE0A1001F,
};

// Far above any real site; keeps a damaged or foreign file from filling the memory.
constexpr size_t kMaxSetupBytes = size_t{64} << 20;

// A new object and the memory it takes, for the reading's charge.
template <class T>
std::unique_ptr<COFDevice> Make(CObjectFactory* factory, size_t& bytes)
{
    // Taken here, where the concrete type is known; through the base pointer only the size of
    // COFDevice could be had.
    bytes = sizeof(T);
    return std::make_unique<T>(factory);
}

} // namespace

CObjectFactory::CObjectFactory()
{
    // A group's type equals its place in the array. Read creates objects by that type and
    // GetObject indexes by it, so the two must agree.
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        m_groups[static_cast<size_t>(t)].type = t;
    CKxLogger::Log(4, KX_INFO, this, "CObjectFactory::CObjectFactory", "%s", "");
}

CObjectFactory::~CObjectFactory()
{
    Clear();
    CKxLogger::Log(4, KX_INFO, this, "CObjectFactory::~CObjectFactory", "%s", "");
}

// Destroys the devices and templates, so pointers handed out earlier become invalid. The error
// code and version flag are reset too, which is why callers clear before they record a failure.
// The group file name stays; Serialize sets it anew on loading.
void CObjectFactory::Clear()
{
    for (OF_GROUP& g : m_groups)
        g.objects.clear();
    m_templates.clear();
    m_strBackground.clear();
    m_nMapWidth = 1000;
    m_nMapHeight = 1000;
    m_dWorldWidth = 1000.0;
    m_protected.clear();
    m_nOptionFlag = 0;
    m_dwReadError = 0;
    m_bVersionOk = true;
}

// Yields null and a size of 0 for a type without a class. The device is not yet in a group: Read
// or AddDevice gives it its index.
std::unique_ptr<COFDevice> CObjectFactory::CreateDevice(int type, size_t* objectBytes)
{
    std::unique_ptr<COFDevice> d;
    size_t bytes = 0;
    switch (type) {
    case OF_TYPE_CAMERA: d = Make<COFDeviceCamera>(this, bytes); break;
    case OF_TYPE_RABBIT: d = Make<COFDeviceRabbit>(this, bytes); break;
    case OF_TYPE_RABBIT_CAMERA: d = Make<COFDeviceRabbitCamera>(this, bytes); break;
    case OF_TYPE_SELVIK_VM: d = Make<COFDeviceSelvikVM8x4>(this, bytes); break;
    case OF_TYPE_SOCKET: d = Make<COFDeviceSocket>(this, bytes); break;
    case OF_TYPE_VIDEO_IN: d = Make<COFDeviceVideoIn>(this, bytes); break;
    case OF_TYPE_KXS: d = Make<COFDeviceKXS>(this, bytes); break;
    case OF_TYPE_DRY_CONTACTS: d = Make<COFDeviceDryContacts>(this, bytes); break;
    case OF_TYPE_TQM: d = Make<COFDeviceTQM>(this, bytes); break;
    case OF_TYPE_CAMERA_PTZ: d = Make<COFDeviceCameraPTZ>(this, bytes); break;
    case OF_TYPE_CAMERA_KXS: d = Make<COFDeviceCameraKXS>(this, bytes); break;
    case OF_TYPE_PCI1762: d = Make<COFDevicePCI1762>(this, bytes); break;
    // Type 1 ends here as well, so a file with an object in that group fails in Read with
    // KX_ARCHIVE_BAD_CLASS.
    default: break;
    }
    if (objectBytes)
        *objectBytes = bytes;
    return d;
}

void CObjectFactory::Notify(const std::string& text)
{
    if (m_pNotifier)
        m_pNotifier->ShowMessage(text);
}

// Exceptions raised while loading stop here and become an error code; those raised while storing
// go on to the caller. After a failed load the objects already read whole stay in their groups, so
// the caller has to look at the result.
void CObjectFactory::Serialize(CKxArchive& ar)
{
    if (ar.IsStoring()) {
        Store(ar);
        return;
    }
    Clear();
    // Must be set before Read, which measures the background picture out of this file. A setup
    // file "a.cfg" has its pictures in "a.cfg.grp"; data without a path has none.
    m_strGroupFile = ar.GetFilePath().empty() ? std::string() : ar.GetFilePath() + ".grp";
    DWORD code = 0;
    // The general handler comes last: bad_alloc is a std::exception too and would otherwise be
    // reported as unexpected.
    try {
        Read(ar);
    } catch (const CKxArchiveException& e) {
        code = e.GetCode();
    } catch (const std::bad_alloc&) {
        code = KX_SETUP_NO_MEMORY;
    } catch (const std::exception&) {
        code = KX_SETUP_UNEXPECTED;
    }
    // A wrong version does not come this way. Read has then set m_dwReadError and told the user
    // itself, and code is still 0.
    if (code != 0) {
        m_dwReadError = code;
        CKxLogger::Log(0, KX_ERROR, this, "CObjectFactory::Serialize", "Exception 0x%08X", code);
        // A console that silently watched part of its perimeter would report failure as success.
        Notify(kTextSetupDamaged);
    }
}

void CObjectFactory::Read(CKxArchive& ar)
{
    const std::string version = ar.ReadString();
    if (version != kSetupVersion) {
        m_bVersionOk = false;
        m_dwReadError = KX_SETUP_VERSION;
        // The text may come from a file of quite another kind, so only 64 characters of it reach
        // the log.
        const std::string shown = version.substr(0, 64);
        CKxLogger::Log(0, KX_ERROR, this, "CObjectFactory::Serialize", "Incompatible version \"%s\"", shown.c_str());
        Notify(kTextIncompatibleVersion);
        return;
    }
    ar.ReadLong(); // the stored map size is replaced by the measured one
    ar.ReadLong();
    const double world = ar.ReadDouble();
    // Zero, negative, infinite and NaN widths are all refused, and loading goes on with the
    // default.
    if (std::isfinite(world) && world > 0.0) {
        m_dWorldWidth = world;
    } else {
        CKxLogger::Log(0, KX_WARNING, this, "CObjectFactory::Serialize", "World width %g replaced by 1000", world);
        m_dWorldWidth = 1000.0;
    }
    SetBackground(ar.ReadString());

    for (OF_GROUP& group : m_groups) {
        const size_t count = ar.ReadCount(COFDevice::kMinBytes);
        for (size_t i = 0; i < count; ++i) {
            size_t bytes = 0;
            std::unique_ptr<COFDevice> device = CreateDevice(group.type, &bytes);
            if (!device)
                throw CKxArchiveException(KX_ARCHIVE_BAD_CLASS);
            // Charged because a small record can become a much larger object: a camera takes as
            // little as 21 bytes in the file. The list's room counts double, since a growing
            // vector may hold spare slots.
            ar.Charge(bytes + 2 * sizeof(device)); // the object and its room in the group's list
            // Links refer to this index. They may point to groups that are still unread, so none
            // is followed during loading.
            device->m_index = static_cast<int>(i);
            device->Serialize(ar);
            group.objects.push_back(std::move(device)); // kept only once read whole
        }
    }

    const size_t templates = ar.ReadCount(COFTemplateDC::kMinBytes);
    for (size_t i = 0; i < templates; ++i) {
        ar.Charge(sizeof(COFTemplateDC) + 2 * sizeof(void*));
        auto tmpl = std::make_unique<COFTemplateDC>();
        tmpl->Serialize(ar);
        m_templates.push_back(std::move(tmpl));
    }

    const DWORD stored = ar.ReadDword();
    // Only the kept part is allocated, so a huge stored length costs no memory.
    const size_t keep = std::min<size_t>(stored, kProtectedBlockSize);
    std::vector<BYTE> block(keep);
    ar.ReadBytes(block.data(), keep);
    if (stored > kProtectedBlockSize) {
        CKxLogger::Log(0, KX_WARNING, this, "CObjectFactory::Serialize", "Title block of %u bytes, %u kept",
                       static_cast<unsigned>(stored), static_cast<unsigned>(keep));
        // The excess has to be passed over, or the option flag would be read from the middle of
        // the block.
        ar.Skip(stored - keep);
    }
    // Replaced only after the whole block has been read, so a fault on the way leaves it empty.
    m_protected = std::move(block);

    m_nOptionFlag = ar.ReadLong();
    // Whatever follows (the editor's five trailing values) is not read.
}

// Mirrors Read field by field; a change in one needs the same change in the other. The map size is
// written to keep its place, though Read passes over it.
void CObjectFactory::Store(CKxArchive& ar)
{
    ar.WriteString(kSetupVersion);
    ar.WriteLong(m_nMapWidth);
    ar.WriteLong(m_nMapHeight);
    ar.WriteDouble(m_dWorldWidth);
    ar.WriteString(m_strBackground);
    for (OF_GROUP& group : m_groups) {
        // Each group writes its count even when empty, because Read expects one for each type
        // code, the unused one included.
        ar.WriteDword(static_cast<DWORD>(group.objects.size()));
        for (auto& device : group.objects)
            device->Serialize(ar);
    }
    ar.WriteDword(static_cast<DWORD>(m_templates.size()));
    for (auto& tmpl : m_templates)
        tmpl->Serialize(ar);
    ar.WriteDword(static_cast<DWORD>(m_protected.size()));
    ar.WriteBytes(m_protected.data(), m_protected.size());
    ar.WriteLong(m_nOptionFlag);
    for (DWORD v = 0; v < 5; ++v)
        ar.WriteDword(v);
}

// Returns 1 only when no error was recorded; a wrong version gives 0 as well. With an empty path
// the background cannot be measured and the map stays 1000 by 1000.
int CObjectFactory::LoadFromBytes(const BYTE* data, size_t size, const std::string& path)
{
    CKxArchive ar(data, size, path);
    Serialize(ar);
    return m_dwReadError == 0 ? 1 : 0;
}

// Tells a file that could not be opened from one that was opened and then refused.
bool CObjectFactory::IsFileError() const
{
    return m_dwReadError == KX_SETUP_CANNOT_OPEN;
}

// Brings the decoded file into memory before any of it is parsed. The inner block ends first, so
// the file is closed by the time the objects are built.
int CObjectFactory::Load(const std::string& path)
{
    Clear();
    std::vector<BYTE> bytes;
    {
        CKxBitCodeFile file(9);
        CKxFileError error;
        if (path.empty() || !file.Open(path.c_str(), CKxFile::modeRead, &error)) {
            m_dwReadError = KX_SETUP_CANNOT_OPEN;
            // An empty name never reached open(), so there is no errno to show.
            CKxLogger::Log(0, KX_ERROR, this, "CObjectFactory::Load", "Cannot open setup file \"%s\": %s",
                           path.c_str(), path.empty() ? "no file name" : plat::FileErrorText(error.m_cause));
            Notify("Cannot open the setup file \"" + path + "\"");
            return 0;
        }
        // Room for the whole file at once: growing by doubling would hold twice its size.
        const int64_t stored = file.GetLength();
        // GetBits stored bits make one decoded byte: at 9 bits, 900 stored bytes reserve 800. The
        // cap leaves room for one chunk beyond the limit, the most the loop can add before it
        // stops.
        if (stored > 0)
            bytes.reserve(static_cast<size_t>(std::min<int64_t>(stored * 8 / file.GetBits(), kMaxSetupBytes + 65536)));
        BYTE chunk[65536];
        for (;;) {
            const UINT got = file.Read(chunk, sizeof chunk);
            bytes.insert(bytes.end(), chunk, chunk + got);
            // A short chunk marks the end. A length that is an exact multiple of 65536 takes one
            // more read, which brings nothing.
            if (got < sizeof chunk)
                break;
            if (bytes.size() > kMaxSetupBytes) {
                m_dwReadError = KX_SETUP_TOO_LARGE;
                CKxLogger::Log(0, KX_ERROR, this, "CObjectFactory::Load", "Setup file \"%s\" is larger than %u bytes",
                               path.c_str(), static_cast<unsigned>(kMaxSetupBytes));
                Notify("The setup file \"" + path + "\" is not a setup file");
                return 0;
            }
        }
        file.Close();
    }
    return LoadFromBytes(bytes.data(), bytes.size(), path);
}

// Scales the map to a width of 1000 and takes the height from the picture's proportions. Without a
// readable picture the map stays square, but the name is kept and will be stored again.
void CObjectFactory::SetBackground(const std::string& name)
{
    m_strBackground = name;
    m_nMapWidth = 1000;
    m_nMapHeight = 1000;
    if (name.empty() || m_strGroupFile.empty())
        return;
    CKxGroupFile group;
    group.SetFileName(m_strGroupFile.c_str(), FALSE);
    std::vector<BYTE> bytes;
    int width = 0;
    int height = 0;
    std::string fault;
    const bool read = group.ReadMember(name.c_str(), bytes, &fault);
    if (!read || !MeasurePicture(bytes, width, height) || width <= 0 || height <= 0) {
        // The fault text belongs to a failed read; a member that was read but could not be
        // measured needs words of its own.
        const std::string why = read ? "not a picture" : fault;
        CKxLogger::Log(0, KX_WARNING, this, "CObjectFactory::SetBackground", "No picture \"%s\" in \"%s\": %s",
                       name.c_str(), m_strGroupFile.c_str(), why.c_str());
        return;
    }
    // An 800 by 600 picture gives 1000 * 600 / 800 = 750. The product is formed in long long
    // because a large height would overflow int. A very flat picture, say 5000 by 2, divides to 0
    // and is raised to 1.
    const long long h = 1000LL * height / width;
    m_nMapHeight = static_cast<int>(std::clamp<long long>(h, 1, INT_MAX));
}

// Holds until the next SetBackground or Clear, both of which set the size again.
void CObjectFactory::SetMapSize(int width, int height)
{
    m_nMapWidth = width;
    m_nMapHeight = height;
}

// The factory keeps ownership; the pointer is good until Clear or the factory's end.
COFDevice* CObjectFactory::GetObject(int index, int type) const
{
    if (type < 0 || type >= OF_TYPE_COUNT)
        return nullptr;
    const OF_GROUP& group = m_groups[static_cast<size_t>(type)];
    if (index < 0 || index >= group.GetCount())
        return nullptr;
    return group.objects[static_cast<size_t>(index)].get();
}

COFDevice* CObjectFactory::GetObject(const OF_LINK& link) const
{
    // Checked before the conversion, so that a large stored value cannot turn into a negative int.
    if (link.index > static_cast<DWORD>(INT_MAX) || link.type > static_cast<DWORD>(INT_MAX))
        return nullptr;
    return GetObject(static_cast<int>(link.index), static_cast<int>(link.type));
}

COFPin* CObjectFactory::GetLinkedPin(const OF_LINK& link, COFDevice** device) const
{
    COFDevice* d = GetObject(link);
    // Set whether or not the pin exists: a good device with a bad pin number gives the device here
    // and null as the result.
    if (device)
        *device = d;
    return d ? d->GetPin(link.pin) : nullptr;
}

// Collects the devices chained from the socket's first pin. If that pin links A and C, and a line
// pin of A links B, the result is A, B, C. An empty result may also mean that the first pin is
// missing or is no line pin.
std::vector<COFDevice*> CObjectFactory::GetLineDevices(const COFDevice& socket) const
{
    std::vector<COFDevice*> reached;
    const COFPin* first = socket.GetPin(0);
    if (!first || !IsLinePin(first->m_type))
        return reached;
    // The socket counts as visited from the start, so a link back to it neither lists it nor walks
    // the line again.
    std::unordered_set<const COFDevice*> visited{&socket};
    // Depth first in link order, on a stack of its own: a file may chain many devices.
    std::vector<std::pair<const COFPin*, size_t>> stack{{first, 0}};
    while (!stack.empty()) {
        auto& [pin, next] = stack.back();
        if (next >= pin->m_links.size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before the pushes below. They may move the stack's storage, after
        // which pin and next must not be used.
        COFDevice* d = GetObject(pin->m_links[next++]);
        // Links to no device are passed over, and so are devices already met; this ends loops and
        // lists each device once.
        if (!d || !visited.insert(d).second)
            continue;
        reached.push_back(d);
        // Its own line pins, first pin on top so that it is followed first.
        for (size_t p = d->m_pins.size(); p-- > 0;)
            if (IsLinePin(d->m_pins[p].m_type))
                stack.emplace_back(&d->m_pins[p], 0);
    }
    return reached;
}

int CObjectFactory::GetGroupCount(int type) const
{
    if (type < 0 || type >= OF_TYPE_COUNT)
        return 0;
    return m_groups[static_cast<size_t>(type)].GetCount();
}

const COFTemplateDC* CObjectFactory::GetTemplate(int index) const
{
    if (index < 0 || index >= GetTemplateCount())
        return nullptr;
    return m_templates[static_cast<size_t>(index)].get();
}

// The result is 1 whatever the block holds, so it says nothing about the title.
int CObjectFactory::GetProtectedString(std::string& out) const
{
    out = DecodeProtectedBlock(m_protected.data(), m_protected.size());
    return 1;
}

bool CObjectFactory::SetProtectedString(const std::string& title)
{
    // Encoded into a local block first, so a title that cannot be encoded leaves the old one in
    // place.
    std::vector<BYTE> block;
    if (!EncodeProtectedBlock(title, block))
        return false;
    m_protected = std::move(block);
    return true;
}

// Takes ownership in any case: a refused device is destroyed and null comes back. New devices go
// to the end, so existing indexes and the links that use them stay valid.
COFDevice* CObjectFactory::AddDevice(std::unique_ptr<COFDevice> device)
{
    if (!device)
        return nullptr;
    const int type = device->GetType();
    // The plain Selvik and sensor base classes report -1 and are refused. Type 1 is too, since a
    // file holding such an object could not be read back.
    if (type < 0 || type >= OF_TYPE_COUNT || type == OF_TYPE_UNUSED)
        return nullptr;
    OF_GROUP& group = m_groups[static_cast<size_t>(type)];
    device->m_index = group.GetCount();
    device->m_pFactory = this;
    // Pins may have been added while the index was still 0. For the third socket each pin now gets
    // owner type 5 and owner index 2.
    for (size_t p = 0; p < device->m_pins.size(); ++p) {
        device->m_pins[p].m_ownerType = static_cast<DWORD>(type);
        device->m_pins[p].m_ownerIndex = static_cast<DWORD>(device->m_index);
        device->m_pins[p].m_position = static_cast<DWORD>(p);
    }
    group.objects.push_back(std::move(device));
    // Growth of the list moves only the owning pointers, not the devices, so this address survives
    // later additions.
    return group.objects.back().get();
}

// The template's place in the list is the index GetTemplate takes.
COFTemplateDC* CObjectFactory::AddTemplate(std::unique_ptr<COFTemplateDC> tmpl)
{
    if (!tmpl)
        return nullptr;
    m_templates.push_back(std::move(tmpl));
    return m_templates.back().get();
}

} // namespace OFNS
