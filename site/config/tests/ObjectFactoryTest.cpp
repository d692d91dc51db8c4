/*
 * Tests the factory from three sides: setup data read from memory, files read from disk, and trees
 * put together with CreateDevice and AddDevice. The broken inputs check what stays in the tree,
 * what the operator is told and what is logged, because a failed read still leaves a usable object
 * behind. The lookup tests then check that links resolve within bounds and that a line is followed
 * device by device. A log capture or notifier is set up before the load it watches, and files live
 * in a temporary folder of the test.
 */
#include "site/config/Archive.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"

#include "core/base/KxLogCapture.h"
#include "core/files/KxBitCode.h"
#include "core/files/KxGroupFile.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"

#include "SetupFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace OFNS;

namespace {

// The world width 1000.0 as a little-endian double, then the length byte of an empty background
// name.
const std::string kWorldNoBackground = "00 00 00 00 00 40 8F 40" "00";
const std::string kEmptyCamera = "00{16}" "00" "00 00 00 00"; // x, y, name "", no pins

// The two BMP headers (14 + 40 bytes) of a 24-bit picture; the rows are not needed to measure it.
std::vector<uint8_t> BitmapHeader(int32_t width, int32_t height)
{
    // 0x36 = 54 is the offset of the rows, 14 + 40, and 0x28 = 40 is the size of the info header.
    // Width and height follow at offsets 18 and 22, where MeasureBitmap looks for them.
    std::vector<uint8_t> h = Hex("42 4D 00{4} 00{4} 36 00 00 00 28 00 00 00");
    // The cast to unsigned gives a negative height its two's complement bytes: -600 is stored as
    // A8 FD FF FF.
    for (int32_t v : {width, height})
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    const auto rest = Hex("01 00 18 00 00{24}");
    h.insert(h.end(), rest.begin(), rest.end());
    return h;
}

// bytes written through the nine-bit file as path; stored is what landed on disk.
void WriteNineBitFile(const std::string& path, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& stored)
{
    {
        // The inner block ends the file object before the bytes are read back. A failed ASSERT
        // leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
        // well.
        CKxBitCodeFile file(9);
        ASSERT_EQ(file.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite), TRUE);
        ASSERT_EQ(file.Write(bytes.data(), static_cast<UINT>(bytes.size())), TRUE);
        ASSERT_EQ(file.Close(), TRUE);
    }
    ASSERT_TRUE(plat::ReadFile(path, stored));
}

} // namespace

TEST(ObjectFactory, CreatesTheClassOfEachTypeCode)
{
    struct Row
    {
        int type;
        const char* description;
    };
    // Code 1 is left out because it has no class; it is checked below together with codes outside
    // 0..12.
    const Row rows[] = {{0, "Fixed camera"},
                        {2, "Rabbit controller"},
                        {3, "PTZ Selvik&Rabbit camera"},
                        {4, "Selvik video matrix"},
                        {5, "Computer communication socket"},
                        {6, "Computer video input"},
                        {7, "KXS sensor"},
                        {8, "Sensor dry contacts"},
                        {9, "TQM sensor"},
                        {10, "PTZ camera"},
                        {11, "KXS camera"},
                        {12, "PCI1762 board"}};
    CObjectFactory f;
    for (const Row& r : rows) {
        auto d = f.CreateDevice(r.type);
        ASSERT_NE(d, nullptr) << r.type;
        EXPECT_EQ(d->GetType(), r.type);
        EXPECT_STREQ(d->GetDescription(), r.description);
        EXPECT_EQ(d->m_pFactory, &f);
    }
    // Each temporary unique_ptr lives until the end of its statement, so the raw pointer is still
    // valid when it is cast and compared.
    EXPECT_NE(dynamic_cast<COFDeviceSensor*>(f.CreateDevice(12).get()), nullptr);
    EXPECT_NE(dynamic_cast<COFDeviceCameraPTZ*>(f.CreateDevice(11).get()), nullptr);
    for (int type : {1, -1, 13, 100})
        EXPECT_EQ(f.CreateDevice(type), nullptr) << type;
}

TEST(ObjectFactory, VersionOneDigitOffGivesAnEmptySite)
{
    auto bytes = fixture::SocketAndKxs();
    // Byte 0 is the length prefix 0x15 and the version text has 21 characters, so index 21 is its
    // last digit.
    bytes[21] = '4'; // "SetupKXS Version 2.04"
    CKxLogCapture log(0);
    CollectingNotifier notifier;
    CObjectFactory f;
    f.SetNotifier(&notifier);
    EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 0);
    EXPECT_FALSE(f.IsVersionAccepted());
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        EXPECT_EQ(f.GetGroupCount(t), 0);
    EXPECT_EQ(f.GetTemplateCount(), 0);
    EXPECT_EQ(f.GetBackgroundName(), "");
    std::string title;
    f.GetProtectedString(title);
    EXPECT_EQ(title, "");
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], "Incompatible version");
    // A wrong version is an answer of its own and not a read error, so no exception line may
    // appear in the log.
    EXPECT_EQ(log.Count("Exception 0x"), 0);
}

TEST(ObjectFactory, FileEndingInsideGroup9KeepsGroups0To8Whole)
{
    const auto whole = fixture::DryTqmPtz();
    // The data stops 30 bytes past TqmOffset(), in the middle of an object. That object must not
    // show up in its group, while the dry-contact object read before it stays.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(fixture::TqmOffset() + 30));
    CKxLogCapture log(0);
    CollectingNotifier notifier;
    CObjectFactory f;
    f.SetNotifier(&notifier);
    EXPECT_EQ(f.LoadFromBytes(cut.data(), cut.size(), ""), 0);
    EXPECT_EQ(f.GetReadError(), static_cast<DWORD>(KX_ARCHIVE_END_OF_FILE));
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        EXPECT_EQ(f.GetGroupCount(t), t == OF_TYPE_DRY_CONTACTS ? 1 : 0) << t;
    EXPECT_EQ(f.GetObject(0, OF_TYPE_DRY_CONTACTS)->m_name, "D1");
    EXPECT_EQ(f.GetTemplateCount(), 0);
    std::string title;
    f.GetProtectedString(title);
    EXPECT_EQ(title, "");
    EXPECT_EQ(f.GetOptionFlag(), 0);
    EXPECT_EQ(log.Count("CObjectFactory::Serialize", "Exception 0xE0A10001"), 1);
    // Together with the count above, this shows that the single exception line comes from
    // Serialize and that no other level logs the failure again.
    EXPECT_EQ(log.Count("Exception 0x"), 1);
    EXPECT_EQ(log.Count("ERROR"), 1);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], kTextSetupDamaged);
}

TEST(ObjectFactory, NonEmptyGroup1StopsTheReadingThere)
{
    // The tail would complete the file: 44 zero bytes are the counts of groups 2 to 12, and the
    // last 12 are the template count, the title length and the option flag. The refusal therefore
    // comes from group 1 having an object at all, not from missing data.
    const auto bytes = Hex(fixture::kHead + kWorldNoBackground + "01 00 00 00" + kEmptyCamera + // group 0
                           "01 00 00 00" + kEmptyCamera +                                        // group 1
                           "00{44} 00 00 00 00 00 00 00 00 00 00 00 00");
    CKxLogCapture log(0);
    CObjectFactory f;
    EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 0);
    EXPECT_EQ(f.GetGroupCount(OF_TYPE_CAMERA), 1);
    for (int t = 1; t < OF_TYPE_COUNT; ++t)
        EXPECT_EQ(f.GetGroupCount(t), 0);
    EXPECT_EQ(log.Count("Exception 0xE0A10003"), 1);
}

TEST(ObjectFactory, CountsLargerThanTheDataFailWithoutAllocating)
{
    struct Case
    {
        const char* what;
        std::string hex;
    };
    // The pin count 0x0FFFFFFF belongs to a camera whose coordinates and empty name read normally,
    // and the template count 0x7FFFFFFF follows 13 empty groups. Expecting a bad count, and not
    // the end of the data, shows that a count is compared with the bytes left before its items are
    // read.
    const Case cases[] = {
        {"group count", fixture::kHead + kWorldNoBackground + "FF FF FF FF 00{64}"},
        {"pin count", fixture::kHead + kWorldNoBackground + "01 00 00 00 00{16} 00 FF FF FF 0F 00{64}"},
        {"template count", fixture::kHead + kWorldNoBackground + "00{52} FF FF FF 7F 00{30}"},
        {"string length", fixture::kHead + "00{16} FF FF FF FF FF FF 7F 00{30}"},
    };
    for (const Case& c : cases) {
        const auto bytes = Hex(c.hex);
        CObjectFactory f;
        EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 0) << c.what;
        EXPECT_EQ(f.GetReadError(), static_cast<DWORD>(KX_ARCHIVE_BAD_COUNT)) << c.what;
    }
}

TEST(ObjectFactory, TitleBlockAbove1024IsCutAndTheRestSkipped)
{
    const std::string head = fixture::kHead + kWorldNoBackground + "00{52}" + "00 00 00 00";
    CKxLogCapture log(0);
    {
        // The stored length is 0x0406 = 1030, and 5 + 1025 bytes follow. The code width has to
        // come from the 1024 bytes kept, which gives 9 bits; 1030 mod 8 is 6 and would give 15.
        // With 9 bits the first code is 0xA6, and half of that is 0x53, 'S'. The flag 7 is read
        // properly only if the 6 surplus bytes are skipped.
        const auto bytes = Hex(head + "06 04 00 00" + "A6 A4 A1 53 06 00{1025}" + "07 00 00 00");
        CObjectFactory f;
        EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
        std::string title;
        f.GetProtectedString(title);
        EXPECT_EQ(title, "Site");
        EXPECT_EQ(f.GetOptionFlag(), 7);
        EXPECT_EQ(log.Count("Title block of 1030 bytes, 1024 kept"), 1);
    }
    {
        // Ends inside the part that would be skipped: the title is not taken.
        const auto bytes = Hex(head + "06 04 00 00" + "A6 A4 A1 53 06 00{1022}");
        // Here 5 + 1022 = 1027 bytes follow: enough for the 1024 that would be kept, but 3 short
        // of the announced 1030.
        CObjectFactory f;
        EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 0);
        std::string title;
        f.GetProtectedString(title);
        EXPECT_EQ(title, "");
    }
}

TEST(ObjectFactory, BytesAfterTheOptionFlagChangeNothing)
{
    auto bytes = fixture::Minimal();
    // Fifty bytes of FF would spoil any field read from them, so the flag staying 1 shows that
    // reading ends with it.
    const auto more = Hex("FF{50}");
    bytes.insert(bytes.end(), more.begin(), more.end());
    CObjectFactory f;
    EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
    EXPECT_EQ(f.GetOptionFlag(), 1);
}

TEST(ObjectFactory, MapSizeFollowsTheBackgroundPicture)
{
    plat::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    const auto bytes = fixture::SocketAndKxs(); // background "map.bmp"

    struct Case
    {
        const char* what;
        std::vector<uint8_t> member; // empty: no member at all
        int height;
    };
    // The expected height is 1000 x height / width, so 800 x 600 gives 750. The last three cases
    // cannot be measured and fall back to 1000.
    const Case cases[] = {
        {"800 x 600", BitmapHeader(800, 600), 750},
        {"top-down 800 x 600", BitmapHeader(800, -600), 750},
        {"1000 x 333", BitmapHeader(1000, 333), 333},
        {"zero width", BitmapHeader(0, 600), 1000},
        {"not a picture", Hex("00{60}"), 1000},
        {"missing", {}, 1000},
    };
    for (const Case& c : cases) {
        // All cases share one group file name, so the picture of the case before has to go first;
        // otherwise "missing" would still find one.
        std::remove((setup + ".grp").c_str());
        if (!c.member.empty()) {
            CKxGroupFile group;
            group.SetFileName((setup + ".grp").c_str(), FALSE);
            ASSERT_EQ(group.AddData("map.bmp", c.member.data(), c.member.size()), TRUE);
        }
        CObjectFactory f;
        // The setup data comes from memory; the path only gives the name of the group file,
        // setup.kxs.grp. An unusable picture does not make the load fail.
        EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), setup), 1) << c.what;
        EXPECT_EQ(f.GetGroupFileName(), setup + ".grp");
        EXPECT_EQ(f.GetMapWidth(), 1000) << c.what;
        EXPECT_EQ(f.GetMapHeight(), c.height) << c.what;
    }

    // Another measurer can be put in (the map background's, once it measures metafiles).
    {
        CKxGroupFile group;
        group.SetFileName((setup + ".grp").c_str(), FALSE);
        // These bytes do not start with "BM", so the bitmap reader would refuse them and the
        // height would be 1000. Only the measurer installed below can lead to 1000 x 100 / 400 =
        // 250.
        const auto wmf = Hex("D7 CD C6 9A 00{30}");
        ASSERT_EQ(group.AddData("map.bmp", wmf.data(), wmf.size()), TRUE);
    }
    SetPictureMeasure([](const std::vector<BYTE>&, int& w, int& h) {
        w = 400;
        h = 100;
        return true;
    });
    CObjectFactory f;
    f.LoadFromBytes(bytes.data(), bytes.size(), setup);
    // The measurer is shared by the whole process, so it is put back right after the load, before
    // later tests can meet it.
    SetPictureMeasure(nullptr);
    EXPECT_EQ(f.GetMapHeight(), 250);
}

// A background that cannot be measured is logged with the group file and the reason.
TEST(ObjectFactory, AnUnmeasuredBackgroundNamesTheGroupFileAndWhy)
{
    plat::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    const std::string grp = setup + ".grp";
    const auto bytes = fixture::SocketAndKxs(); // background "map.bmp"
    // Each entry makes one kind of obstacle at the group file's path and names the reason the log
    // must give. An ASSERT that fails inside a lambda leaves only the lambda, and the checks in
    // the loop still run.
    const struct
    {
        const char* what;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(grp.c_str(), 0700), 0); }, "a folder, not a file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(grp.c_str(), 0600), 0); }, "not a regular file"},
        {"another member",
         [&] {
             CKxGroupFile group;
             group.SetFileName(grp.c_str(), FALSE);
             const auto bmp = BitmapHeader(800, 600);
             ASSERT_EQ(group.AddData("other.bmp", bmp.data(), bmp.size()), TRUE);
         },
         "no such member"},
        {"not a picture",
         [&] {
             CKxGroupFile group;
             group.SetFileName(grp.c_str(), FALSE);
             const auto junk = Hex("00{60}");
             ASSERT_EQ(group.AddData("map.bmp", junk.data(), junk.size()), TRUE);
         },
         "not a picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the previous case left at this path, be it folder, FIFO or file, has to be
        // gone, or mkdir and mkfifo would fail because the name is taken.
        std::remove(grp.c_str());
        ::rmdir(grp.c_str());
        c.make();
        CKxLogCapture log(0);
        CObjectFactory f;
        // The background is optional for the result: the load still counts as whole, and the
        // reason appears only in the log.
        EXPECT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), setup), 1);
        EXPECT_TRUE(log.Has("CObjectFactory::SetBackground", "\"" + grp + "\": " + c.why + "\r\n"));
    }
}

TEST(ObjectFactory, LoadsThroughTheNineBitFile)
{
    plat::TempDir dir;
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    const auto bytes = fixture::SocketAndKxs();
    std::vector<uint8_t> stored;
    ASSERT_NO_FATAL_FAILURE(WriteNineBitFile(setup, bytes, stored));
    // Nine bits per byte, rounded up to whole bytes: 100 bytes would give 900 bits and so 113
    // bytes on disk.
    EXPECT_EQ(stored.size(), (bytes.size() * 9 + 7) / 8);

    CollectingNotifier notifier;
    CObjectFactory f;
    f.SetNotifier(&notifier);
    EXPECT_EQ(f.Load(setup), 1);
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(f.GetGroupCount(OF_TYPE_KXS), 1);
    EXPECT_EQ(f.GetObject(0, OF_TYPE_SOCKET)->m_name, "S");
}

TEST(ObjectFactory, MissingFileIsToldAndLeavesAnEmptySite)
{
    plat::TempDir dir;
    // A path to nothing and an empty path both fail to open, but the log has to give a different
    // reason for each.
    for (const std::string& path : {plat::JoinPath(dir.Path(), "none.kxs"), std::string()}) {
        CKxLogCapture log(0);
        CollectingNotifier notifier;
        CObjectFactory f;
        f.SetNotifier(&notifier);
        EXPECT_EQ(f.Load(path), 0);
        ASSERT_EQ(notifier.messages.size(), 1u);
        EXPECT_NE(notifier.messages[0].find(path), std::string::npos);
        EXPECT_EQ(log.Count("CObjectFactory::Load", "ERROR"), 1);
        EXPECT_EQ(log.Count("CObjectFactory::Load", path.empty() ? "no file name" : "No such file"), 1) << path;
        for (int t = 0; t < OF_TYPE_COUNT; ++t)
            EXPECT_EQ(f.GetGroupCount(t), 0);
    }
}

TEST(ObjectFactory, AddDeviceSetsIndexAndPinOwners)
{
    CObjectFactory f;
    // Two objects of one type, so that the second gets index 1 and a field merely left at 0 would
    // be noticed.
    auto first = f.CreateDevice(OF_TYPE_KXS);
    auto second = f.CreateDevice(OF_TYPE_KXS);
    // The pins exist before the object joins its group, so AddDevice has to go through them and
    // fill in the owner fields.
    second->AddPin(OF_PIN_LINE_MULTIDROP);
    second->AddPin(OF_PIN_CAMERA);
    f.AddDevice(std::move(first));
    // The factory now owns the object; d only points to it and stays valid as long as f keeps it.
    COFDevice* d = f.AddDevice(std::move(second));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_index, 1);
    EXPECT_EQ(d->m_pins[1].m_ownerType, 7u);
    EXPECT_EQ(d->m_pins[1].m_ownerIndex, 1u);
    EXPECT_EQ(d->m_pins[1].m_position, 1u);
    EXPECT_EQ(d->m_pins[0].m_name, "line <MULTI-DROP>(01)");
    EXPECT_EQ(f.GetObject(1, OF_TYPE_KXS), d);
}

TEST(ObjectFactory, GetObjectIsBoundedByTheGroupsCount)
{
    CObjectFactory f;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(f.AddDevice(f.CreateDevice(OF_TYPE_KXS)), nullptr);
    // With three objects the valid indices are 0 to 2, so 3 and -1 lie just outside. Types -1 and
    // OF_TYPE_COUNT lie just outside the array of groups and must be refused before it is indexed.
    const struct
    {
        int index;
        int type;
        bool found;
    } cases[] = {{0, OF_TYPE_KXS, true},  {2, OF_TYPE_KXS, true},     {3, OF_TYPE_KXS, false},
                 {-1, OF_TYPE_KXS, false}, {0, OF_TYPE_UNUSED, false}, {0, OF_TYPE_TQM, false},
                 {0, -1, false},           {0, OF_TYPE_COUNT, false}};
    for (const auto& c : cases) {
        COFDevice* d = f.GetObject(c.index, c.type);
        EXPECT_EQ(d != nullptr, c.found) << c.index << ", " << c.type;
        if (d) {
            EXPECT_EQ(d->m_index, c.index);
        }
    }
}

TEST(ObjectFactory, LinksResolveToObjectsAndPins)
{
    CObjectFactory f;
    const auto bytes = fixture::SocketAndKxs();
    ASSERT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
    COFDevice* device = nullptr;
    // A link is written as type, object index, pin position.
    const COFPin* pin = f.GetLinkedPin({OF_TYPE_KXS, 0, 0}, &device);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(device, f.GetObject(0, OF_TYPE_KXS));
    EXPECT_EQ(pin->m_type, static_cast<DWORD>(OF_PIN_LINE_MULTIDROP));
    // A position beyond the object's pins is no pin; a missing object is none.
    EXPECT_EQ(f.GetLinkedPin({OF_TYPE_KXS, 0, 1}, &device), nullptr);
    // The object was found and only its pin is missing, so device is still set. In the next call
    // the object itself is missing and device has to be cleared, not left at its old value.
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(f.GetLinkedPin({OF_TYPE_KXS, 5, 0}, &device), nullptr);
    EXPECT_EQ(device, nullptr);
    // The type comes from the data as an unsigned number, so a value far above the last group must
    // give nullptr too.
    EXPECT_EQ(f.GetObject(OF_LINK{0xFFFFFFFF, 0, 0}), nullptr);
}

TEST(ObjectFactory, LineReachesEachDeviceOnceAlongLinePins)
{
    // socket -> A, A -> B through A's own line pin; B links back; a stray link to
    // nowhere and a camera link are not followed.
    CObjectFactory f;
    auto socket = f.CreateDevice(OF_TYPE_SOCKET);
    // These links name objects that are added only further down. That works because a link is just
    // numbers, looked up when GetLineDevices runs. The second link repeats A and the third names a
    // TQM object 7 that never exists.
    socket->AddPin(OF_PIN_LINE_MULTIDROP).m_links = {{OF_TYPE_KXS, 0, 0}, {OF_TYPE_KXS, 0, 0}, {OF_TYPE_TQM, 7, 0}};
    COFDevice* s = f.AddDevice(std::move(socket));
    auto a = f.CreateDevice(OF_TYPE_KXS);
    a->AddPin(OF_PIN_LINE_MULTIDROP).m_links = {{OF_TYPE_SOCKET, 0, 0}, {OF_TYPE_TQM, 0, 0}};
    // Index 1 is the object called unreached below. It has a line pin of its own, so it would
    // appear in the result if camera pins were followed.
    a->AddPin(OF_PIN_CAMERA).m_links = {{OF_TYPE_KXS, 1, 0}};
    COFDevice* pa = f.AddDevice(std::move(a));
    auto unreached = f.CreateDevice(OF_TYPE_KXS);
    unreached->AddPin(OF_PIN_LINE_MULTIDROP);
    f.AddDevice(std::move(unreached));
    auto b = f.CreateDevice(OF_TYPE_TQM);
    b->AddPin(OF_PIN_LINE_MULTIDROP).m_links = {{OF_TYPE_KXS, 0, 0}};
    COFDevice* pb = f.AddDevice(std::move(b));

    // A comes first because the socket links to it directly, B second because it is reached
    // through A. The links back to the socket and to A add nothing and must not make the walk go
    // round for ever.
    EXPECT_EQ(f.GetLineDevices(*s), (std::vector<COFDevice*>{pa, pb}));

    // A socket whose first pin is no line pin reaches nothing.
    auto dc = f.CreateDevice(OF_TYPE_SOCKET);
    // The link names A, which does exist, so only the pin's type can keep the result empty. This
    // socket is never added to the factory; the walk starts from the object passed in.
    dc->AddPin(OF_PIN_DC_INPUT).m_links = {{OF_TYPE_KXS, 0, 0}};
    EXPECT_TRUE(f.GetLineDevices(*dc).empty());
}

// setup.kxs as a FIFO, a folder or a device: refused at once with its reason and told,
// never waited on (a FIFO would hold the start-up in open() for good).
TEST(ObjectFactory, ASetupFileThatIsNoFileIsRefusedWithItsReason)
{
    plat::TempDir dir;
    // The valid file is written under another name, because its stored bytes serve as the content
    // for the kinds made under setup.kxs.
    const std::string setup = plat::JoinPath(dir.Path(), "written.kxs");
    const auto bytes = fixture::SocketAndKxs();
    std::vector<uint8_t> stored;
    ASSERT_NO_FATAL_FAILURE(WriteNineBitFile(setup, bytes, stored));
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "setup.kxs", stored)) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        CollectingNotifier notifier;
        // Both start at -1, a value no load gives, so a body that never ran cannot pass for a
        // refusal with 0.
        int loaded = -1;
        int sockets = -1;
        // The load runs inside the helper, so one that waits fails the test here before its
        // results are looked at.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            CObjectFactory f;
            f.SetNotifier(&notifier);
            loaded = f.Load(k.path);
            sockets = f.GetGroupCount(OF_TYPE_SOCKET);
        }));
        EXPECT_EQ(k.regular ? 1 : 0, loaded);
        EXPECT_EQ(k.regular ? 1 : 0, sockets);
        EXPECT_EQ(k.regular ? 0u : 1u, notifier.messages.size());
        const std::string kind = k.kind;
        // The exact reason is checked for these three kinds only; any other kind is held just to
        // the counts above. The reason must show up twice, once where the file is opened and once
        // in the factory's own line with the path.
        if (kind == "fifo" || kind == "device" || kind == "folder") {
            const std::string why = kind == "folder" ? "a folder, not a file" : "not a regular file";
            EXPECT_TRUE(log.Has("CKxFile::Open", why));
            EXPECT_TRUE(log.Has("CObjectFactory::Load", "Cannot open setup file \"" + k.path + "\": " + why + "\r\n"));
        }
    }
}
