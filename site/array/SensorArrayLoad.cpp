// CSensorArray::Load: the site built from the setup file, group by group, then the line
// chains, the pin links, the title, the zone and the phone centre.
#include "site/array/SensorArray.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "core/files/KxGroupFile.h"
#include "core/gui/KxMemoryDC.h"
#include "devices/Device.h"
#include "devices/DeviceIO.h"
#include "devices/DirectIO.h"
#include "devices/SocketKXS.h"
#include "devices/SocketMD.h"
#include "devices/SocketRS232DI.h"
#include "devices/SocketVM.h"
#include "devices/adapters/CameraMakes.h"
#include "devices/adapters/DeviceKXSm.h"
#include "devices/adapters/DevicePCI1762.h"
#include "devices/adapters/DeviceRabbit.h"
#include "devices/adapters/DeviceTQM.h"
#include "drivers/ptz/PtzMakes.h"
#include "map/KxUIMapBackground.h"
#include "platform/Descriptors.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "site/sensors/Zone.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/model/VideoDevice.h"
#include "video/model/VideoMatrix.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Turns a setup that has been read into running objects in two passes. The first gives
// configuration objects their run-time counterparts: owning vectors keep these, and m_objects
// records borrowed pointers to them by type and index. The second looks those entries up to hang
// devices on lines and to follow pin links, so it can run only when the groups are built. An
// object that cannot be made is logged and leaves nulls in its entry, which the second pass takes
// as absent. Polling lines are paused from their creation until the links are in place. Load reads
// the file and hands the result to Build, which can also run alone on a filled factory.
KX_BUILD_STAMP();

using namespace OFNS;

namespace {

constexpr const char* kLoad = "CSensorArray::Load";

// Progress marks go to the log at level 8. The text is passed as an argument and not as the
// format, so a percent sign in it would do no harm.
void Step(const CSensorArray* site, const char* text) { CKxLogger::Log(8, KX_INFO, site, kLoad, "%s", text); }

// A line of its kind; the suffix names it after its port. The lines that carry no
// camera make: a camera line's suffix is in its make's row.
struct LINE_KIND
{
    int kind;
    const char* suffix;
};
// A new kind of line without a camera make needs a row here and a case of its own in BuildSocket:
// with the row alone it would pass the suffix check and then fall to MakeCameraLine.
constexpr LINE_KIND kLineKinds[] = {
    {OF_LINE_MULTIDROP, "(MultiDrop)"}, {OF_LINE_SINGLE_KXS, "(Single KXS)"}, {OF_LINE_SELVIK_VM, "(Selvik VM)"},
    {OF_LINE_RS232_DC, "(RS232 D/C)"},  {OF_LINE_CCC, "(CCC)"},
};

// Null means that the kind is known neither here nor among the camera makes, and BuildSocket drops
// the socket on it. This table is searched first, so a camera make cannot take over a kind listed
// here.
const char* LineSuffix(DWORD kind)
{
    for (const LINE_KIND& k : kLineKinds)
        if (static_cast<DWORD>(k.kind) == kind)
            return k.suffix;
    const KxPtzMake* make = FindPtzMakeOfLine(static_cast<int>(kind));
    return make ? make->lineSuffix : nullptr;
}

// A baud rate text of the file; 0 for anything that is not a plain positive number.
int ParseBaud(const std::string& text)
{
    // Nine digits at most, because 999999999 still fits an int while ten digits may not, and atoi
    // does not report overflow.
    if (text.empty() || text.size() > 9)
        return 0;
    // Signs, spaces and decimal points are refused as well: "19200" gives 19200, while "+9600" and
    // "9600 " give 0. A text of "0" also ends as 0, so the caller needs one test for all of them.
    for (char c : text)
        if (c < '0' || c > '9')
            return 0;
    return std::atoi(text.c_str());
}

// The PTZ facet of a run-time device, or null.
CDevicePTZ* PtzFacet(CDevice* device) { return device ? dynamic_cast<CDevicePTZ*>(device) : nullptr; }

// The net device the lines poll, or null.
CKxNetSocketDevice* NetDevice(CDevice* device) { return device ? dynamic_cast<CKxNetSocketDevice*>(device) : nullptr; }

} // namespace

// An exception before Build ends here as 0; Build catches its own. The result 1 does not prove
// that a site exists, since a file that could not be opened gives it too; HadFileError tells the
// two apart.
int CSensorArray::Load(const std::string& fileName, int role, CSettings* settings, int demo)
{
    (void)role;
    // Kept before anything can fail: ReadSetup loads by this member, and the error reports quote
    // it.
    m_strFileName = fileName;
    try {
        m_nDemo = demo;
        m_pSettings = settings;
        LoadSettings();
        Step(this, "Started");

        // The reader measures the map from the picture as the map background reads it.
        SetPictureMeasure(MeasureMapPicture);
        CObjectFactory factory;
        // Set before the reading, because it is the factory that tells the operator why a file was
        // not accepted.
        factory.SetNotifier(m_pNotifier);
        switch (ReadSetup(factory)) {
        case SETUP_READ: break;
        case SETUP_NOT_OPENED:
            // The console runs on with an empty site; the log says so instead of "Succeeded".
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Setup file \"%s\" not loaded: the site watches nothing",
                           fileName.c_str());
            // Build has not run, so there are no sensors, no zone and no phone centre, and the
            // supervisor check flag is not set. Callers must cope with a null GetPhoneCenter after
            // a result of 1.
            return 1;
        case SETUP_REFUSED:
            // Part of a site watched as if it were the whole would be a failure reported
            // as success: nothing is built and the load fails.
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Setup file \"%s\" refused: no site is built",
                           fileName.c_str());
            return 0;
        }
        Step(this, "OF.Serialize passed");
        // The factory is a local and dies when this returns, so what Build makes must take over
        // the values it needs and keep no pointer to the factory's objects.
        return Build(factory, demo);
    } catch (...) {
        KxLogException(0, KX_ERROR, this, kLoad);
    }
    return 0;
}

// The steps depend on each other: templates before groups, groups before lines and pins, and these
// before the check for sensors without a line. The zone and the phone centre come last because
// they are made over a site whose sensors exist.
int CSensorArray::Build(CObjectFactory& factory, int demo)
{
    m_nDemo = demo;
    // Taken before any port, board or thread is opened. A different count at the end shows that
    // descriptors ran short somewhere during this build, even where the failing object only logged
    // its own error.
    const uint64_t shortages = plat::DescriptorShortages();
    try {
        m_nOptionFlag = factory.GetOptionFlag();
        // PlaceSensor divides by these two, so a size of zero or less is replaced and never
        // reaches the division.
        m_nMapWidth = factory.GetMapWidth() > 0 ? factory.GetMapWidth() : 1000;
        m_nMapHeight = factory.GetMapHeight() > 0 ? factory.GetMapHeight() : 1000;
        m_dWorldWidth = factory.GetWorldWidth();
        {
            // The block ends this group file's life before LoadTemplates opens its own. An empty
            // background name skips the load without a message; a background that fails to load is
            // logged and the build goes on without it.
            CKxGroupFile group;
            group.SetFileName(factory.GetGroupFileName().c_str(), FALSE);
            if (!factory.GetBackgroundName().empty() &&
                !m_Background.Load(factory.GetBackgroundName().c_str(), &group, factory.GetWorldWidth()))
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "Map background \"%s\" cannot be loaded from \"%s\": %s",
                               factory.GetBackgroundName().c_str(), factory.GetGroupFileName().c_str(),
                               m_Background.GetLoadFault().c_str());
        }
        Step(this, "m_Background.Load passed");

        // Must come before the groups: a dry-contact sensor fetches its template's picture by
        // index while it is being built.
        LoadTemplates(factory);
        Step(this, "Template loating passed");

        BuildGroups(factory);
        Step(this, "Device loading passed");

        // Both steps find their partners through m_objects, where a link may lead to an object of
        // a later group, so they cannot be folded into BuildGroups.
        AttachLines(factory);
        LinkPins(factory);
        // Only now are the device lists and contact sets complete, so the polling lines other than
        // multi-drop buses may go on.
        ResumeHeldLines(false);
        // Needs the results of both linking steps: it asks devices for the line AttachLine gave
        // them and dry-contact sensors for the contacts LinkPin added.
        MarkSensorsWithoutLine();
        Step(this, "Locical connections passed");

        factory.GetProtectedString(m_strTitle);
        Step(this, "OF.GetProtectedString passed");

        BuildZone();
        Step(this, "Zones creating passed");

        m_nSupervisorCheck = 1;
        // The factory function receives the finished site. Without one the pointer stays null and
        // the site simply has no phone centre.
        if (m_phoneFactory)
            m_pPhoneCenter = m_phoneFactory(*this);
        SaveSettings();
        Step(this, "m_PhoneCallCenter.Create passed");
        // Compared for any difference and not for an amount: one shortage is enough to refuse the
        // whole site, as nothing here tells which line or board was hit.
        if (plat::DescriptorShortages() != shortages) {
            // A line without its port or its thread would watch nothing while the site
            // looked whole.
            const std::string text = "Out of open files (limit " + std::to_string(plat::OpenFileLimit()) +
                                     "): the site cannot run whole";
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s", text.c_str());
            if (m_pNotifier)
                m_pNotifier->ShowMessage(text);
            ResumeHeldLines(true);
            StopThreads();
            return 0;
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, kLoad);
        // The console closes on 0: nothing half-built may keep a thread running.
        ResumeHeldLines(true);
        // Comes after the held list has been emptied, because stopping the threads also frees the
        // lines its raw pointers lead to.
        StopThreads();
        return 0;
    }
    // Reached also when single objects were left out, such as a socket of unknown kind or a
    // template without its picture. Those are found only in the log lines before this one.
    CKxLogger::Log(4, KX_INFO, this, kLoad, "%s", "Succeeded");
    return 1;
}

// Called once on the normal path with false, after the pins are linked, and with true when the
// build fails, so that no line is left resting before the threads are stopped.
void CSensorArray::ResumeHeldLines(bool all)
{
    for (CKxNetSocket* line : m_held) {
        // What a bus's sensors report before the console can take it in would only fill
        // their queues: it runs when the lines are activated.
        auto* socket = dynamic_cast<CSocket*>(line);
        // The type is asked of the CSocket side of the object, which takes a cast across from the
        // polling side. A held line that is no CSocket has no type to ask and is resumed.
        if (!all && socket && socket->GetType() == SOCKET_TYPE_MD)
            continue;
        line->SetPause(0);
    }
    // Buses left paused above leave the list too: a later call no longer finds them, and it is
    // ActivateLines that sets them going.
    m_held.clear();
}

namespace {

// An input device that can report: a line that was created, a board that opened.
bool InputDeviceWorks(CDeviceDI* device)
{
    // An RS232 dry-contact line is both a line and an input device, so the cast crosses from one
    // side of the object to the other.
    if (auto* line = dynamic_cast<CSocket*>(device))
        return line->IsCreated() != 0;
    if (auto* board = dynamic_cast<CDevicePCI1762*>(device))
        return board->GetBoard().IsOpen() != 0;
    // Other input devices, a Rabbit controller for one, count as working by being there; the state
    // of their line is not asked. Null fails both casts above and gives false here.
    return device != nullptr;
}

} // namespace

// Tells whether at least one path exists by which the sensor could be heard. It judges what was
// created and opened during the build, not whether the far device answers.
bool CSensorArray::HasWorkingLine(CSensor& sensor) const
{
    // Dry-contact sensors are asked through their contacts because BuildDryContacts records no
    // device in their entry; the general test below would find null and call them all unwatched.
    if (auto* dc = dynamic_cast<CSensorDC*>(&sensor)) {
        CDirectInputSet& contacts = dc->GetContacts();
        if (contacts.GetCount() == 0)
            return true; // nothing to watch: its state stays its own
        // One working contact is enough. With three contacts on a line that was not created and a
        // fourth on an open board the answer is true. The sensor's separate GetInputs set is not
        // considered.
        for (int i = 0; i < contacts.GetCount(); ++i) {
            const CDirectInput* contact = contacts.GetAt(i);
            if (contact && InputDeviceWorks(contact->GetDevice()))
                return true;
        }
        return false;
    }
    // PlaceSensor stored the type and index that lead back to the sensor's own entry. The device
    // there knows its line only if AttachLine reached it, so a device wired to no line gives
    // false.
    const SITE_OBJECT* rt = GetSiteObject(sensor.GetConfigType(), sensor.GetConfigIndex());
    const CSocket* line = rt && rt->device ? rt->device->GetSocket() : nullptr;
    return line && line->IsCreated();
}

void CSensorArray::MarkSensorsWithoutLine()
{
    // A sensor that nothing can hear must not show a watched perimeter: it starts in
    // its not-responding state and leaves it when its device answers.
    for (const auto& sensor : m_sensors) {
        // Sensors with a line keep the unknown state that PlaceSensor gave them.
        if (HasWorkingLine(*sensor))
            continue;
        CKxLogger::Log(0, KX_WARNING, this, kLoad, "Sensor \"%s\" has no working line: not watched",
                       sensor->GetName().c_str());
        sensor->OnLineMissing();
    }
}

// Sorts the factory's outcome into the three cases Load acts on. Both failures set m_bFileError,
// so HadFileError is true for a refused file as well as for one that could not be opened.
CSensorArray::SETUP_READING CSensorArray::ReadSetup(CObjectFactory& factory)
{
    if (factory.Load(m_strFileName))
        return SETUP_READ;
    m_bFileError = true;
    // This is what divides the results of Load: a file error lets the program run on with an empty
    // site and 1, anything else is a refusal and 0.
    if (factory.IsFileError()) {
        // The factory told the operator; the build stops with an empty site.
        ReportFileError("The setup file cannot be read");
        return SETUP_NOT_OPENED;
    }
    // A wrong version, a damaged or an oversized file: the factory told the operator.
    CKxLogger::Log(0, KX_ERROR, this, kLoad, "Setup file \"%s\" %s", m_strFileName.c_str(),
                   factory.IsVersionAccepted() ? "is damaged or too large" : "has another version");
    return SETUP_REFUSED;
}

// Writes the log only; the operator has already had a message from the factory.
void CSensorArray::ReportFileError(const std::string& text)
{
    m_bFileError = true;
    CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s: \"%s\"", text.c_str(), m_strFileName.c_str());
}

// A picture that cannot be loaded costs only that picture: it is logged and the remaining
// templates are still read.
void CSensorArray::LoadTemplates(CObjectFactory& factory)
{
    CKxGroupFile group;
    group.SetFileName(factory.GetGroupFileName().c_str(), FALSE);
    for (const auto& tmpl : factory.GetTemplates()) {
        auto picture = std::make_unique<CKxMemoryDC>();
        std::vector<BYTE> bytes;
        QImage image;
        // From memory only: nothing is extracted, and a name is never opened as a path.
        std::string fault;
        const bool read = group.ReadMember(tmpl->m_name.c_str(), bytes, &fault);
        // The order matters: the bytes are decoded only if they were read, and the image is moved
        // into the picture only if it was decoded.
        if (!read || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size())) ||
            !picture->Create(std::move(image))) {
            // The fault text belongs to the reading. When the member was read but could not be
            // turned into a picture, there is none to quote, so a fixed reason is given.
            const std::string why = read ? "not a picture" : fault;
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Template picture \"%s\" cannot be loaded from \"%s\": %s",
                           tmpl->m_name.c_str(), factory.GetGroupFileName().c_str(), why.c_str());
        }
        // Pushed even after a failure, to keep positions equal to the factory's template indices.
        // If template 1 of three fails, template 2 must still be found at 2, or dry-contact
        // sensors would show another template's picture.
        m_templates.push_back(std::move(picture));
    }
}

// ---------------------------------------------------------------- groups

void CSensorArray::BuildGroups(CObjectFactory& factory)
{
    // The type numbers index m_objects directly, so OF_TYPE_COUNT must not exceed the 13 elements
    // of that array.
    for (int type = 0; type < OF_TYPE_COUNT; ++type) {
        const OF_GROUP& group = factory.GetGroup(type);
        // Sized before the group's first object is built. References obtained from Object stay
        // valid through the group, and objects that fail to build keep an entry of nulls.
        m_objects[static_cast<size_t>(type)].resize(group.objects.size());
        for (const auto& object : group.objects)
            BuildObject(factory, *object);
    }
}

void CSensorArray::BuildObject(CObjectFactory& factory, COFDevice& object)
{
    // The builders called below look the same entry up again for themselves; this reference serves
    // the kinds built in place.
    SITE_OBJECT& rt = Object(object.GetType(), object.m_index);
    switch (object.GetType()) {
    case OF_TYPE_CAMERA: {
        auto camera = std::make_unique<CVideoCamera>();
        camera->SetName(object.m_name);
        camera->SetSite(this);
        // The plain pointer is taken before ownership moves to the vector. The object itself does
        // not move, so the entry stays good as long as the site keeps the camera.
        rt.camera = camera.get();
        m_cameras.push_back(std::move(camera));
        break;
    }
    case OF_TYPE_RABBIT:
        BuildRabbit(object);
        break;
    // These cameras start without a device to move them. LinkPin supplies it later, from the
    // linked Rabbit controller or KXS device, so a camera left unlinked has none.
    case OF_TYPE_RABBIT_CAMERA:
    case OF_TYPE_CAMERA_KXS: {
        auto camera = std::make_unique<CVideoCameraPTZ>();
        camera->SetName(object.m_name);
        camera->SetSite(this);
        // The cast to the PTZ configuration class holds for this type only; a Rabbit camera's
        // object must not be read that way.
        if (object.GetType() == OF_TYPE_CAMERA_KXS) {
            const auto& ptz = static_cast<const COFDeviceCameraPTZ&>(object);
            CVideoCameraPTZ::ZoomTable zoom;
            // std::copy checks no sizes: the stored table must not have more entries than
            // ZoomTable.
            std::copy(std::begin(ptz.m_zoomTable), std::end(ptz.m_zoomTable), zoom.begin());
            camera->SetZoomTable(zoom);
        }
        rt.camera = camera.get();
        m_cameras.push_back(std::move(camera));
        break;
    }
    case OF_TYPE_SELVIK_VM: {
        const auto& selvik = static_cast<const COFDeviceSelvik&>(object);
        auto device = std::make_unique<CDeviceVMs>();
        // The matrix address comes from its line (the attach order); the stored values
        // are logged for the installer.
        CKxLogger::Log(8, KX_INFO, this, kLoad, "Video matrix \"%s\" 0x%08X %u", object.m_name.c_str(),
                       selvik.GetMatrixId(), selvik.m_param);
        // The matrix works through a plain pointer to the device, while the two are owned by
        // separate vectors. Only the first matrix slot is filled, which is the one VideoItem looks
        // at.
        auto matrix = std::make_unique<CVideoMatrix>();
        matrix->SetSite(this);
        matrix->SetDevice(device.get());
        rt.device = device.get();
        rt.matrix[0] = matrix.get();
        m_devices.push_back(std::move(device));
        m_matrices.push_back(std::move(matrix));
        break;
    }
    case OF_TYPE_SOCKET:
        BuildSocket(object);
        break;
    case OF_TYPE_VIDEO_IN: {
        const auto& in = static_cast<const COFDeviceVideoIn&>(object);
        auto capture = std::make_unique<CVideoCaptureDevice>();
        capture->CreatePins(4, 0);
        capture->SetBoardNumber(static_cast<int>(in.m_board));
        capture->SetStandard(static_cast<int>(in.m_standard));
        capture->SetSite(this);
        rt.capture = capture.get();
        m_captures.push_back(std::move(capture));
        break;
    }
    case OF_TYPE_KXS:
        BuildKXS(factory, object);
        break;
    case OF_TYPE_DRY_CONTACTS:
        BuildDryContacts(factory, object);
        break;
    case OF_TYPE_TQM:
        BuildTQM(factory, object);
        break;
    case OF_TYPE_CAMERA_PTZ:
        BuildCameraPTZ(object);
        break;
    // A board that fails to open is still recorded. Its pins can then be linked as usual, and
    // InputDeviceWorks later finds it closed, so sensors that depend on it alone are marked as not
    // watched.
    case OF_TYPE_PCI1762: {
        auto board = std::make_unique<CDevicePCI1762>();
        if (!board->CreateBoard(0, m_nDemo))
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "PCI-1762 board \"%s\" cannot be opened", object.m_name.c_str());
        rt.device = board.get();
        m_devices.push_back(std::move(board));
        break;
    }
    default:
        break;
    }
}

// One controller yields a device, two matrices over its two switches, and a direct input or output
// for each of its pins. Both matrix slots of the entry are used; VideoInput and VideoOutput decide
// which one a pin number means.
void CSensorArray::BuildRabbit(COFDevice& object)
{
    auto device = std::make_unique<CDeviceRabbit>();
    SITE_OBJECT& rt = Object(OF_TYPE_RABBIT, object.m_index);
    for (int i = 0; i < 2; ++i) {
        auto matrix = std::make_unique<CVideoMatrix>();
        matrix->SetSite(this);
        matrix->SetDevice(&device->GetSwitch(i));
        rt.matrix[i] = matrix.get();
        m_matrices.push_back(std::move(matrix));
    }
    // These objects belong to the site and cover the controller's whole range of pins. The
    // contacts a sensor watches are added separately, in LinkPin.
    for (int pin = 0; pin < CDeviceRabbit::kInputs; ++pin) {
        auto input = std::make_unique<CDirectInput>();
        input->Connect(device.get(), pin, 0);
        m_inputs.push_back(std::move(input));
    }
    for (int pin = 0; pin < CDeviceRabbit::kOutputs; ++pin) {
        auto output = std::make_unique<CDirectOutput>();
        output->Connect(device.get(), pin, 0);
        m_outputs.push_back(std::move(output));
    }
    rt.device = device.get();
    m_devices.push_back(std::move(device));
}

// Makes one line and leaves it ready for its devices, which AttachLine adds later. An early return
// leaves the entry without a line; AttachLine then skips the socket, and sensors that relied on it
// are marked as having no working line.
void CSensorArray::BuildSocket(COFDevice& object)
{
    const auto& socket = static_cast<const COFDeviceSocket&>(object);
    const char* suffix = LineSuffix(socket.m_lineKind);
    // Tested before anything is created, so the names below can be put together without a null
    // check.
    if (!suffix) {
        CKxLogger::Log(0, KX_ERROR, this, kLoad, "Socket \"%s\": unknown line kind %u", object.m_name.c_str(),
                       socket.m_lineKind);
        return;
    }
    // Port names reach the port layer only as "COMn" names of its port map.
    const char* port = socket.m_port.c_str();
    std::unique_ptr<CSocket> line;
    CDevice* device = nullptr;
    switch (socket.m_lineKind) {
    case OF_LINE_MULTIDROP: {
        auto md = std::make_unique<CSocketMD>();
        int baud = ParseBaud(socket.m_baud);
        // A damaged rate does not cost the line: it is logged and the line opens at the
        // replacement rate.
        if (baud <= 0) {
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Socket \"%s\": bad baud rate \"%s\", 19200 used",
                           object.m_name.c_str(), socket.m_baud.c_str());
            baud = 19200;
        }
        // Port and suffix are joined as they stand: COM3 becomes "COM3(MultiDrop)".
        md->SetName(socket.m_port + suffix);
        // The site passes itself as the ISocketOwner, through which the line gets at the event
        // queue and the demo flag.
        md->Create(this, port, baud, socket.m_multiDrop ? 1 : 0);
        line = std::move(md);
        break;
    }
    case OF_LINE_SINGLE_KXS: {
        auto l = std::make_unique<CSocketKXS>();
        l->SetName(socket.m_port + suffix);
        l->Create(this, port);
        line = std::move(l);
        break;
    }
    case OF_LINE_SELVIK_VM: {
        auto l = std::make_unique<CSocketVM>();
        l->SetName(socket.m_port + suffix);
        l->Create(this, port);
        line = std::move(l);
        break;
    }
    case OF_LINE_RS232_DC: {
        auto l = std::make_unique<CSocketRS232DI>();
        l->SetName(socket.m_port + suffix);
        l->Create(this, port, socket.m_selfTest[0] ? 1 : 0, static_cast<int>(socket.m_selfTest[1]));
        // This line is its own input device, so the entry gets it in both roles and LinkPin can
        // find the contacts on it. It is owned once, through m_lines, and must not be put into
        // m_devices as well.
        device = l.get();
        line = std::move(l);
        break;
    }
    case OF_LINE_CCC: {
        auto l = std::make_unique<CSocketCCC>();
        l->SetName(socket.m_port + suffix);
        l->Create(this, port);
        line = std::move(l);
        break;
    }
    default:
        // Every camera line, from its make's row.
        line = MakeCameraLine(static_cast<int>(socket.m_lineKind), this, port);
        if (!line)
            return;
        break;
    }
    // Camera lines get their name here; for the other kinds this repeats the name they already
    // have.
    line->SetName(socket.m_port + suffix);
    // The size before the push is the position the line is about to take, so the index matches the
    // one GetLine is asked with.
    line->SetIndex(static_cast<int>(m_lines.size()));
    // A polling line holds its device list through each turn: it rests while the build
    // attaches its devices, and goes on at the end of the pin phase.
    if (auto* net = dynamic_cast<CKxNetSocket*>(line.get()); net && !net->IsPaused()) {
        // Only lines found running are paused and noted. One that was paused already stays out of
        // m_held, so the resume cannot lift a pause the build did not set.
        net->SetPause(1);
        m_held.push_back(net);
    }
    SITE_OBJECT& rt = Object(OF_TYPE_SOCKET, object.m_index);
    rt.line = line.get();
    rt.device = device;
    m_lines.push_back(std::move(line));
}

// The part common to all sensor kinds. It must run before the sensor is added to m_sensors, and
// the object must be of a sensor type, as the cast to COFDeviceSensor is unchecked.
void CSensorArray::PlaceSensor(CObjectFactory& factory, COFDevice& object, CSensor* sensor)
{
    (void)factory;
    const auto& part = static_cast<const COFDeviceSensor&>(object);
    // Positions are passed relative to the map size, so they do not depend on the picture's
    // pixels. Build has made sure that neither divisor is zero.
    sensor->SetPosition(object.m_x / m_nMapWidth, object.m_y / m_nMapHeight);
    sensor->Enable(TRUE);
    // The current size is the place the sensor will take: 0 for the first, 1 for the next. Calling
    // this after the push would shift every index by one.
    sensor->SetSensorIndex(static_cast<int>(m_sensors.size()));
    sensor->SetZoneIndex(0);
    sensor->SetSensorArray(this);
    sensor->SetState(CVisual::STATE_UNKNOWN);
    sensor->SetName(object.m_name);
    sensor->SetHostAddress(part.m_hostAddress);
    sensor->SetImageCount(static_cast<int>(part.m_imageCount));
    // The way back from a sensor to its entry in m_objects; HasWorkingLine depends on it.
    sensor->SetConfigType(object.GetType(), object.m_index);
    // A TQM sensor takes no placement or aiming from the file; BuildTQM gives it a range and a
    // direction instead.
    if (object.GetType() != OF_TYPE_TQM) {
        for (int h = 0; h < 2; ++h) {
            const double* p = part.m_placement[h];
            sensor->SetPlacement(h, p[0], p[1], p[2], p[3], p[4], p[5]);
        }
        sensor->SetAiming(part.m_aimByPlacement ? TRUE : FALSE, part.m_panOffset, part.m_tilt);
    }
    Object(object.GetType(), object.m_index).sensor = sensor;
}

void CSensorArray::BuildKXS(CObjectFactory& factory, COFDevice& object)
{
    auto& kxs = static_cast<COFDeviceKXS&>(object);
    std::unique_ptr<CDevice> device;
    CDeviceKXS* facet = nullptr;
    // Kind 0 is the device with a bus address, polled on a shared line. Kind 1 has no address and
    // is the type AttachLine requires on a single KXS line. Any other kind returns before a sensor
    // exists, so the entry stays empty and no sensor index is used up.
    if (kxs.m_lineKind == 0) {
        auto d = std::make_unique<CDeviceKXSm>();
        d->SetBusAddress(static_cast<int>(kxs.m_address));
        facet = d.get();
        device = std::move(d);
    } else if (kxs.m_lineKind == 1) {
        auto d = std::make_unique<CDeviceKXSs>();
        facet = d.get();
        device = std::move(d);
    } else {
        CKxLogger::Log(0, KX_ERROR, this, kLoad, "KXS sensor \"%s\": unknown line kind %u", object.m_name.c_str(),
                       kxs.m_lineKind);
        return;
    }
    Object(OF_TYPE_KXS, object.m_index).device = device.get();
    // Device and sensor have separate owners: the entry and the sensor's facet both borrow this
    // device, so it has to outlive the sensor's use of it.
    m_devices.push_back(std::move(device));

    auto sensor = std::make_unique<CSensorKXS>();
    PlaceSensor(factory, object, sensor.get());
    sensor->SetDebugPrefix(m_nDebug);
    const CBorderKXS* border = kxs.GetBorder();
    // A configuration without a border gets a default one, so the sensor is never handed a null.
    sensor->SetGeometry(kxs.m_range, border ? *border : CBorderKXS(), kxs.GetHeading());
    sensor->SetFacet(facet);
    m_sensors.push_back(std::move(sensor));
}

// No device is recorded for this sensor. What it listens to comes from its pins, which LinkPin
// turns into contacts once the input devices exist.
void CSensorArray::BuildDryContacts(CObjectFactory& factory, COFDevice& object)
{
    auto& dc = static_cast<COFDeviceDryContacts&>(object);
    auto sensor = std::make_unique<CSensorDC>();
    PlaceSensor(factory, object, sensor.get());
    // The file holds the zoom in hundredths: 250 becomes 2.5.
    sensor->SetCameraPosition(dc.m_pan, dc.m_tilt, dc.m_zoom * 0.01);
    // A negative index means no template; the sensor then gets neither picture nor points.
    const COFTemplateDC* tmpl = dc.m_templateIndex >= 0 ? factory.GetTemplate(dc.m_templateIndex) : nullptr;
    if (tmpl) {
        sensor->SetTemplatePicture(GetTemplatePicture(dc.m_templateIndex));
        // Points are added in the order of the template's bits, so that order must be preserved.
        for (const COFTemplateDCBit& bit : tmpl->m_bits)
            sensor->AddPoint(CKxDPoint(bit.x, bit.y));
    }
    m_sensors.push_back(std::move(sensor));
}

// Device and sensor are made as a pair, and the sensor is tied to the device before either is
// handed to its owning vector.
void CSensorArray::BuildTQM(CObjectFactory& factory, COFDevice& object)
{
    auto& tqm = static_cast<COFDeviceTQM&>(object);
    auto device = std::make_unique<CDeviceTQM>();
    device->SetBusAddress(static_cast<int>(tqm.m_address));
    auto sensor = std::make_unique<CSensorTQM>();
    PlaceSensor(factory, object, sensor.get());
    sensor->SetRange(tqm.m_range);
    sensor->SetDirection(tqm.m_direction);
    sensor->SetDevice(static_cast<CKxNetDeviceTQM*>(device.get()));
    Object(OF_TYPE_TQM, object.m_index).device = device.get();
    m_devices.push_back(std::move(device));
    m_sensors.push_back(std::move(sensor));
}

void CSensorArray::BuildCameraPTZ(COFDevice& object)
{
    auto& ptz = static_cast<COFDeviceCameraPTZ&>(object);
    // The make alone selects the class of device. For an unknown make nothing is recorded, so pins
    // that lead to this camera later find no camera and do nothing.
    std::unique_ptr<CDevice> device = MakeCameraDevice(static_cast<int>(ptz.m_make), ptz.m_addresses, ptz.GetAddress());
    if (!device) {
        CKxLogger::Log(0, KX_ERROR, this, kLoad, "PTZ camera \"%s\": unknown make %u", object.m_name.c_str(),
                       ptz.m_make);
        return;
    }
    auto camera = std::make_unique<CVideoCameraPTZ>();
    camera->SetName(object.m_name);
    camera->SetSite(this);
    CVideoCameraPTZ::ZoomTable zoom;
    std::copy(std::begin(ptz.m_zoomTable), std::end(ptz.m_zoomTable), zoom.begin());
    camera->SetZoomTable(zoom);
    // These two parameters are read for this make only; other makes leave the camera's own values.
    if (ptz.m_make == OF_PTZ_DOPPLER2)
        camera->SetDoplerParams(static_cast<int>(ptz.GetDopplerParam(0)), static_cast<int>(ptz.GetDopplerParam(1)));
    // The camera sees the device through its PTZ side alone, and gets null if the device has no
    // such side.
    camera->SetDevice(PtzFacet(device.get()));
    // In the build only a demo site reports the camera ready; otherwise this is left to the
    // running system.
    if (m_nDemo)
        camera->OnReady();
    SITE_OBJECT& rt = Object(OF_TYPE_CAMERA_PTZ, object.m_index);
    rt.device = device.get();
    rt.camera = camera.get();
    m_devices.push_back(std::move(device));
    m_cameras.push_back(std::move(camera));
}

// ---------------------------------------------------------------- lines and pins

void CSensorArray::AttachLines(CObjectFactory& factory)
{
    for (const auto& object : factory.GetGroup(OF_TYPE_SOCKET).objects)
        AttachLine(factory, *object);
}

// Joins the devices the factory finds along this socket's chain to its line. A device that does
// not fit is logged and passed over, so one bad entry does not cost the rest of the chain.
void CSensorArray::AttachLine(CObjectFactory& factory, COFDevice& socket)
{
    const SITE_OBJECT* rt = GetSiteObject(OF_TYPE_SOCKET, socket.m_index);
    CSocket* line = rt ? rt->line : nullptr;
    if (!line)
        return;
    const DWORD kind = static_cast<const COFDeviceSocket&>(socket).m_lineKind;
    // These lines have no chain to attach. The RS232 line serves as its own device and is reached
    // through the sensors' pins.
    if (kind == OF_LINE_CCC || kind == OF_LINE_RS232_DC)
        return;
    // The order of the chain must be kept: a Selvik matrix takes its address from the order in
    // which it is attached.
    for (COFDevice* reached : factory.GetLineDevices(socket)) {
        const SITE_OBJECT* target = GetSiteObject(reached->GetType(), reached->m_index);
        CDevice* device = target ? target->device : nullptr;
        if (!device) {
            CKxLogger::Log(0, KX_WARNING, this, kLoad, "Line %s: \"%s\" has no device", line->GetName().c_str(),
                           reached->m_name.c_str());
            continue;
        }
        // This line has an attach call of its own and takes only CDeviceKXSs, which BuildKXS makes
        // for line kind 1. A device of the bus kind here fails the cast and is logged.
        if (kind == OF_LINE_SINGLE_KXS) {
            auto* kxs = dynamic_cast<CDeviceKXSs*>(device);
            auto* l = dynamic_cast<CSocketKXS*>(line);
            if (!kxs || !l || !l->AttachDevice(kxs))
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "Line %s: \"%s\" cannot be attached", line->GetName().c_str(),
                               reached->m_name.c_str());
            continue;
        }
        if (kind == OF_LINE_SELVIK_VM) {
            auto* vm = dynamic_cast<CDeviceVMs*>(device);
            auto* l = dynamic_cast<CSocketVM*>(line);
            if (!vm || !l || !l->AttachDevice(vm))
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "Line %s: \"%s\" cannot be attached", line->GetName().c_str(),
                               reached->m_name.c_str());
            continue;
        }
        // The multi-drop and the PTZ lines poll net devices.
        auto* netLine = dynamic_cast<CKxNetSocket*>(line);
        CKxNetSocketDevice* net = NetDevice(device);
        if (!netLine || !net) {
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Line %s: \"%s\" is no device of this line", line->GetName().c_str(),
                           reached->m_name.c_str());
            continue;
        }
        // A device the chain reaches a second time is already in place. Without this test it would
        // go to LinkDevice again and could be reported as standing on another line.
        if (net->GetSocket() == netLine)
            continue;
        device->SetSocket(line);
        if (!netLine->LinkDevice(net)) {
            CKxLogger::Log(0, KX_ERROR, this, kLoad, "Line %s: \"%s\" is on another line already",
                           line->GetName().c_str(), reached->m_name.c_str());
            continue;
        }
        // Given only after the link has succeeded, since a refused device has already left the
        // loop turn.
        if (kind == OF_LINE_SELVIK_PTZ)
            if (CDevicePTZ* ptz = PtzFacet(device))
                ptz->CmdInit();
    }
}

// Visits the pins of objects of every type. Links may point forwards or backwards between groups,
// which is why the whole table of objects must be filled first.
void CSensorArray::LinkPins(CObjectFactory& factory)
{
    for (int type = 0; type < OF_TYPE_COUNT; ++type)
        for (const auto& object : factory.GetGroup(type).objects)
            for (size_t p = 0; p < object->m_pins.size(); ++p)
                LinkPin(factory, *object, p);
}

namespace {

// The video item of a site object: what its video pins are pins of.
CVideoDevice* VideoItem(const SITE_OBJECT* rt)
{
    // An entry without a camera, a capture device or a matrix gives null in the end, so callers
    // need no test of the object's type.
    if (!rt)
        return nullptr;
    if (rt->camera)
        return rt->camera;
    if (rt->capture)
        return rt->capture;
    return rt->matrix[0];
}

// Input pin number n of an object. A Rabbit controller's numbers 0 and 1 are its second
// switch's inputs, 2 and up its first switch's inputs from 0.
CVideoPin* VideoInput(const SITE_OBJECT* rt, int type, int n)
{
    // Number 1 is input 1 of the second switch, and number 5 is input 3 of the first.
    if (type == OF_TYPE_RABBIT && rt) {
        CVideoMatrix* m = n < 2 ? rt->matrix[1] : rt->matrix[0];
        return m ? m->GetInput(n < 2 ? n : n - 2) : nullptr;
    }
    CVideoDevice* item = VideoItem(rt);
    return item ? item->GetInput(n) : nullptr;
}

// Output pin number n: a Rabbit controller's 0 is its second switch's output 0, 1 and up
// its first switch's outputs from 0.
CVideoPin* VideoOutput(const SITE_OBJECT* rt, int type, int n)
{
    // Number 0 is output 0 of the second switch, and number 4 is output 3 of the first. Only one
    // number is set aside here, against two for the inputs.
    if (type == OF_TYPE_RABBIT && rt) {
        CVideoMatrix* m = n < 1 ? rt->matrix[1] : rt->matrix[0];
        return m ? m->GetOutput(n < 1 ? n : n - 1) : nullptr;
    }
    CVideoDevice* item = VideoItem(rt);
    return item ? item->GetOutput(n) : nullptr;
}

} // namespace

// Carries out the links of one pin. A link whose other end cannot be found is skipped, and each
// case checks both entries, because an object that failed to build has an entry of nulls.
void CSensorArray::LinkPin(CObjectFactory& factory, COFDevice& object, size_t position)
{
    const COFPin& pin = object.m_pins[position];
    const SITE_OBJECT* self = GetSiteObject(object.GetType(), object.m_index);
    for (const OF_LINK& link : pin.m_links) {
        COFDevice* peer = nullptr;
        COFPin* peerPin = factory.GetLinkedPin(link, &peer);
        if (!peerPin || !peer)
            continue;
        const SITE_OBJECT* other = GetSiteObject(peer->GetType(), peer->m_index);
        // The type of the near pin decides what is done. Types without a case do nothing, so a
        // video connection is made from its input end and not again from its output end.
        switch (pin.m_type) {
        case OF_PIN_VIDEO_IN: {
            // Numbers beyond the items' pins link nothing (the items return none).
            CVideoPin* input = VideoInput(self, object.GetType(), static_cast<int>(pin.m_number));
            CVideoPin* output = VideoOutput(other, peer->GetType(), static_cast<int>(peerPin->m_number));
            if (input && output)
                input->Connect(output);
            break;
        }
        case OF_PIN_RABBIT_CAMERA: {
            // The linked Rabbit camera moves through this controller's PTZ facet.
            auto* camera = other ? dynamic_cast<CVideoCameraPTZ*>(other->camera) : nullptr;
            CDevicePTZ* ptz = self ? PtzFacet(self->device) : nullptr;
            // Only the controller's end acts. Seen from the camera's end the object type differs
            // and the link is passed over.
            if (object.GetType() == OF_TYPE_RABBIT && camera && ptz)
                camera->SetDevice(ptz);
            break;
        }
        case OF_PIN_KXS: {
            // This KXS camera is moved through the PTZ facet of the linked KXS device.
            auto* camera = self ? dynamic_cast<CVideoCameraPTZ*>(self->camera) : nullptr;
            CDevicePTZ* ptz = other ? PtzFacet(other->device) : nullptr;
            // Seen from an object without a PTZ camera, such as the KXS device itself, the first
            // cast yields null and nothing happens.
            if (camera && ptz)
                camera->SetDevice(ptz);
            break;
        }
        case OF_PIN_CAMERA: {
            // The camera is joined only when the pin has exactly as many links as it allows: with
            // a maximum of 2 and a single link the sensor gets no camera from this pin.
            if (pin.m_links.size() != pin.m_maxLinks || !self || !self->sensor || !other || !other->camera)
                break;
            self->sensor->SetCamera(other->camera);
            // A PTZ camera also learns which sensor it serves, provided the sensor has the
            // IVideoSensor side. A fixed camera is only given to the sensor.
            if (auto* ptz = dynamic_cast<CVideoCameraPTZ*>(other->camera))
                if (auto* linked = dynamic_cast<IVideoSensor*>(self->sensor))
                    ptz->SetLinkedSensor(linked);
            break;
        }
        case OF_PIN_DC_SENSOR: {
            CDirectInputSet* set = nullptr;
            if (self && self->sensor) {
                // Set 1 is the watched contacts and exists on dry-contact sensors only; set 2 is
                // the general inputs that any sensor has. Another number, or set 1 on a different
                // sensor, leaves the set null and the link is logged and dropped.
                if (pin.m_inputSet == 1) {
                    if (auto* dc = dynamic_cast<CSensorDC*>(self->sensor))
                        set = &dc->GetContacts();
                } else if (pin.m_inputSet == 2) {
                    set = &self->sensor->GetInputs();
                }
            }
            if (!set) {
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s", "DirectInputSet equal NULL");
                break;
            }
            // The cast accepts whatever has an input side, be it a board, a controller or an RS232
            // line acting as its own device.
            auto* di = other && other->device ? dynamic_cast<CDeviceDI*>(other->device) : nullptr;
            if (!di) {
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s", "DeviceDI equal NULL");
                break;
            }
            // The device's own input number goes first and the sensor's number second. Swapping
            // them would watch the wrong contact without any error.
            set->Add(di, static_cast<int>(peerPin->m_number), static_cast<int>(pin.m_number));
            // The inversion is set on the device's input and not on this sensor's set, so it holds
            // for any other sensor that uses the same input.
            if (peerPin->m_extra == 1)
                di->SetInvert(static_cast<int>(peerPin->m_number), 1);
            break;
        }
        case OF_PIN_EVENT: {
            // Unlike the contacts, outputs are taken from the common sensor class, so any kind of
            // sensor can drive one.
            CDirectOutputSet* set = self && self->sensor ? &self->sensor->GetOutputs() : nullptr;
            if (!set) {
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s", "DirectOutputSet equal NULL");
                break;
            }
            auto* dout = other && other->device ? dynamic_cast<CDeviceDO*>(other->device) : nullptr;
            if (!dout) {
                CKxLogger::Log(0, KX_ERROR, this, kLoad, "%s", "DeviceDO equal NULL");
                break;
            }
            // Same order as for inputs: the output's number on the device, then the number on the
            // sensor's side.
            set->Add(dout, static_cast<int>(peerPin->m_number), static_cast<int>(pin.m_number));
            break;
        }
        default:
            break;
        }
    }
}

// Makes the site's single zone. It becomes element 0 of m_zones, which agrees with the zone index
// 0 that PlaceSensor gives each sensor, and it is built from the site, so the sensors have to
// exist by now.
void CSensorArray::BuildZone()
{
    auto zone = std::make_unique<CZone>();
    zone->SetName("ZONE");
    zone->SetSensorArray(this);
    zone->Build(*this, 0);
    zone->SetState(CVisual::STATE_UNKNOWN);
    m_zones.push_back(std::move(zone));
}
