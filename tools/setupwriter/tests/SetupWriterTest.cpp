/*
 * Tests the way of a site from description text to object tree, to stored bytes and files, and
 * back to a tree. The DemoSite fixture builds the demo site afresh for each of its tests, while
 * the other tests make their descriptions or trees themselves. Trees are compared through their
 * dumps, and for the large site through their stored bytes as well. The prefix tests cut the
 * stored data at every length and check that what is kept only grows with it.
 */
#include "../MapPicture.h"
#include "../SetupDump.h"
#include "../SiteDescription.h"
#include "../SiteGenerator.h"

#include "core/base/KxLogCapture.h"
#include "core/files/KxGroupFile.h"
#include "platform/Files.h"
#include "site/config/PictureSize.h"
#include "site/config/SetupNotifier.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

using namespace OFNS;
using namespace setupwriter;

namespace {

std::string DemoIni()
{
    const char* root = std::getenv("OVRA_TEST_DATA");
    // Without the variable the demo is looked for under the current directory.
    return std::string(root ? root : ".") + "/resources/demo/demo-site.ini";
}

struct CountingNotifier : ISetupNotifier
{
    // The text is ignored: the tests care how often the operator would be told something, not in
    // which words.
    void ShowMessage(const std::string&) override { ++count; }
    int count = 0;
};

// Every object of the tree in file order, as text.
std::vector<std::string> Objects(const CObjectFactory& f)
{
    std::vector<std::string> out;
    // Devices by type number, then the templates. The prefix test compares two such lists index by
    // index, so this order must follow the order in which objects are read.
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        for (const auto& d : f.GetGroup(t).objects)
            out.push_back(DumpDevice(*d));
    for (const auto& t : f.GetTemplates())
        out.push_back(DumpTemplate(*t));
    return out;
}

class DemoSite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here keeps the test body from running, so the tests can use site.factory
        // without checking it.
        ASSERT_TRUE(BuildSite(DemoIni(), site, error)) << error;
    }
    SiteDescription site;
};

// site written as path and read back into loaded, which tells the operator nothing.
void WriteAndReadBack(const SiteDescription& site, const std::string& path, CountingNotifier& notifier,
                      CObjectFactory& loaded)
{
    std::string error;
    ASSERT_TRUE(WriteSite(site, path, error)) << error;
    // The notifier has to be in place before Load, or messages during loading would not be
    // counted.
    loaded.SetNotifier(&notifier);
    ASSERT_EQ(loaded.Load(path), 1);
    EXPECT_EQ(notifier.count, 0);
}

} // namespace

TEST_F(DemoSite, HoldsTheLinesSensorsAndCamerasOfTheDemo)
{
    const CObjectFactory& f = *site.factory;
    // Indexed by type number. The entries add up to 11 devices, which together with one template
    // make the 12 objects the prefix test expects.
    const int counts[OF_TYPE_COUNT] = {0, 0, 0, 0, 0, 3, 1, 3, 1, 1, 1, 1, 0};
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        EXPECT_EQ(f.GetGroupCount(t), counts[t]) << "group " << t;
    // No line that opens its port in demo mode.
    std::set<DWORD> kinds;
    // The static casts here rely on a group holding devices of its own type alone. The three
    // sockets have three different line kinds, so the set has three members.
    for (const auto& d : f.GetGroup(OF_TYPE_SOCKET).objects)
        kinds.insert(static_cast<const COFDeviceSocket&>(*d).m_lineKind);
    EXPECT_EQ(kinds, (std::set<DWORD>{OF_LINE_MULTIDROP, OF_LINE_RS232_DC, OF_LINE_PELCO}));
    for (const auto& d : f.GetGroup(OF_TYPE_KXS).objects)
        EXPECT_EQ(static_cast<const COFDeviceKXS&>(*d).m_lineKind, 0u);

    // Every sensor has a camera: one link on a pin that takes one.
    for (int t : {OF_TYPE_KXS, OF_TYPE_DRY_CONTACTS, OF_TYPE_TQM})
        for (const auto& d : f.GetGroup(t).objects) {
            // Counted per sensor: a sensor with no camera pin, or with two, fails just as one with
            // an unlinked pin does.
            int cameras = 0;
            for (const COFPin& p : d->m_pins)
                if (p.m_type == OF_PIN_CAMERA) {
                    ++cameras;
                    EXPECT_EQ(p.m_links.size(), 1u) << d->m_name;
                    EXPECT_EQ(p.m_maxLinks, 1u) << d->m_name;
                    // A link stores numbers, the type, index and pin of its target, so it must be
                    // looked up in the factory before the camera can be examined.
                    const COFDevice* cam = f.GetObject(static_cast<int>(p.m_links[0].index),
                                                       static_cast<int>(p.m_links[0].type));
                    ASSERT_NE(cam, nullptr);
                    EXPECT_TRUE(cam->GetType() == OF_TYPE_CAMERA_PTZ || cam->GetType() == OF_TYPE_CAMERA_KXS);
                }
            EXPECT_EQ(cameras, 1) << d->m_name;
        }

    // The multi-drop line's first pin reaches the three KXS sensors and the TQM sensor.
    const COFDevice* md = f.GetObject(0, OF_TYPE_SOCKET);
    ASSERT_EQ(md->m_pins[0].m_links.size(), 4u);
    // A pin with several links and no max of its own gets this largest value, as
    // MaximumLinksFollowMaxOrTheLinkCount shows.
    EXPECT_EQ(md->m_pins[0].m_maxLinks, 0x7FFFFFFFu);
    EXPECT_EQ(f.GetLineDevices(*md).size(), 4u);
    // Socket 2 is the Pelco line. Comparing pointers proves that the lookup returns the tree's own
    // camera object and not an equal one.
    const auto pelco = f.GetLineDevices(*f.GetObject(2, OF_TYPE_SOCKET));
    ASSERT_EQ(pelco.size(), 1u);
    EXPECT_EQ(pelco[0], f.GetObject(0, OF_TYPE_CAMERA_PTZ));
    EXPECT_TRUE(f.GetLineDevices(*f.GetObject(1, OF_TYPE_SOCKET)).empty());
    // The capture board's inputs 0 and 1 are cabled to the two cameras' outputs.
    const COFDevice* capture = f.GetObject(0, OF_TYPE_VIDEO_IN);
    ASSERT_EQ(capture->m_pins.size(), 4u);
    EXPECT_EQ(capture->m_pins[0].m_links[0].type, static_cast<DWORD>(OF_TYPE_CAMERA_PTZ));
    EXPECT_EQ(capture->m_pins[1].m_links[0].type, static_cast<DWORD>(OF_TYPE_CAMERA_KXS));
    EXPECT_TRUE(capture->m_pins[2].m_links.empty());
    // The KXS camera is bound to the North sensor.
    const COFDevice* northCam = f.GetObject(0, OF_TYPE_CAMERA_KXS);
    EXPECT_EQ(northCam->m_pins[0].m_type, static_cast<DWORD>(OF_PIN_KXS));
    EXPECT_EQ(northCam->m_pins[0].m_links[0].type, static_cast<DWORD>(OF_TYPE_KXS));
    // The Pelco camera has its address in the Pelco field.
    const auto& tower = static_cast<const COFDeviceCameraPTZ&>(*f.GetObject(0, OF_TYPE_CAMERA_PTZ));
    EXPECT_EQ(tower.m_make, static_cast<DWORD>(OF_PTZ_PELCO));
    EXPECT_EQ(tower.m_addresses[33], 1); // the Pelco byte of the block

    std::string title;
    f.GetProtectedString(title);
    EXPECT_EQ(title, "OVRA demo site");
    // The map picture and the gate picture. The map comes first, and its size is measured from the
    // bitmap bytes; the factory's map height must agree with it.
    ASSERT_EQ(site.pictures.size(), 2u);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(MeasureBitmap(site.pictures[0].bmp.data(), site.pictures[0].bmp.size(), w, h));
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 750);
    EXPECT_EQ(f.GetMapHeight(), 750);
}

TEST_F(DemoSite, WriterThenReaderRoundTrips)
{
    plat::TempDir dir;
    const std::string path = plat::JoinPath(dir.Path(), "setup.kxs");
    CountingNotifier notifier;
    CObjectFactory loaded;
    // An ASSERT inside the helper leaves only the helper, so this wrapper is needed to stop the
    // test there too.
    ASSERT_NO_FATAL_FAILURE(WriteAndReadBack(site, path, notifier, loaded));
    EXPECT_EQ(loaded.GetMapHeight(), 750); // measured from the group file's picture
    EXPECT_EQ(DumpFactory(loaded), DumpFactory(*site.factory));

    CKxGroupFile group;
    // The pictures are stored beside the setup file, under its full name with ".grp" added.
    group.SetFileName((path + ".grp").c_str(), FALSE);
    std::vector<BYTE> bytes;
    EXPECT_EQ(group.ReadMember("gate.bmp", bytes), TRUE);
    EXPECT_EQ(group.ReadMember("map.bmp", bytes), TRUE);

    // Writing again replaces both files whole.
    std::string error;
    ASSERT_TRUE(WriteSite(site, path, error)) << error;
    std::vector<CKxGroupFile::Entry> members;
    ASSERT_EQ(group.GetMembers(members), TRUE);
    // Two members, not four: a second write that appended to the group file would show here.
    EXPECT_EQ(members.size(), 2u);
}

// A generated site of 5000 sensors of the three kinds on 64 lines: written and read back,
// the tree and its stored bytes are the same.
TEST(SetupWriter, AFiveThousandSensorSiteRoundTripsExactly)
{
    // Created before the site is built, so that an error logged while building, writing or loading
    // is seen by the check below.
    CKxLogCapture log(0);
    // The defaults of GENERATED_SITE are the site under test: 5000 sensors, 64 lines and three
    // kinds in turn. Changing them there changes the numbers expected here.
    GENERATED_SITE g;
    std::string ini;
    std::string error;
    ASSERT_TRUE(GenerateSiteText(g, ini, error)) << error;
    SiteDescription site;
    ASSERT_TRUE(BuildSiteFromText(ini, "", site, error)) << error;
    plat::TempDir dir;
    const std::string path = plat::JoinPath(dir.Path(), "setup.kxs");
    CountingNotifier notifier;
    CObjectFactory loaded;
    ASSERT_NO_FATAL_FAILURE(WriteAndReadBack(site, path, notifier, loaded));
    EXPECT_FALSE(log.Has("ERROR", ""));
    // 5000 is 3 * 1666 + 2, so the first two kinds in turn, KXS and TQM, get one sensor more than
    // the contacts.
    const struct
    {
        int type;
        int count;
    } groups[] = {{OF_TYPE_SOCKET, 64}, {OF_TYPE_KXS, 1667}, {OF_TYPE_TQM, 1667}, {OF_TYPE_DRY_CONTACTS, 1666}};
    for (const auto& grp : groups) {
        SCOPED_TRACE(grp.type);
        EXPECT_EQ(loaded.GetGroupCount(grp.type), grp.count);
    }
    // The bytes are the strict comparison; the dumps after it show in readable form where two
    // trees differ.
    EXPECT_EQ(StoreSetup(loaded), StoreSetup(*site.factory));
    EXPECT_EQ(DumpFactory(loaded), DumpFactory(*site.factory));
    // The last sensor of each kind kept its own place on its line.
    const auto* kxs = dynamic_cast<const COFDeviceKXS*>(loaded.GetObject(1666, OF_TYPE_KXS));
    ASSERT_NE(kxs, nullptr);
    EXPECT_EQ(kxs->m_name, "KXS 4999");
    EXPECT_EQ(kxs->m_border.GetCount(), 4);
    // The line pin and the camera pin. The generator links only the first of them.
    ASSERT_EQ(kxs->m_pins.size(), 2u);
    ASSERT_EQ(kxs->m_pins[0].m_links.size(), 1u);
    const COFDevice* line = loaded.GetObject(kxs->m_pins[0].m_links[0]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetType(), OF_TYPE_SOCKET);
    EXPECT_EQ(static_cast<const COFDeviceSocket*>(line)->m_port, "COM56");
}

// The generator's own refusals.
TEST(SetupWriter, GeneratorRefusesSitesItCannotPlace)
{
    // No line at all; one sensor more than the 250 addresses of a line; and a single line that the
    // contacts take, which leaves none for the five KXS sensors.
    const struct
    {
        int sensors;
        int lines;
        const char* kinds;
    } cases[] = {{100, 0, "kxs"}, {251, 1, "kxs"}, {10, 1, "kxs,dc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sensors << " on " << c.lines << " " << c.kinds);
        GENERATED_SITE g;
        g.sensors = c.sensors;
        g.lines = c.lines;
        ASSERT_TRUE(ParseSensorKinds(c.kinds, g.kinds));
        std::string ini;
        std::string error;
        EXPECT_FALSE(GenerateSiteText(g, ini, error));
        EXPECT_FALSE(error.empty());
    }
    // The first two hold an empty word, "pir" is no known kind, and "KXS" fails because words are
    // matched in lower case only.
    std::vector<SensorKind> kinds;
    for (const char* bad : {"", "kxs,", "pir", "KXS"})
        EXPECT_FALSE(ParseSensorKinds(bad, kinds)) << bad;
}

// Every prefix of the demo file loads without a crash and keeps only objects read whole.
TEST_F(DemoSite, EveryPrefixKeepsOnlyCompleteObjects)
{
    CKxLogCapture log(0);
    const std::vector<uint8_t> bytes = StoreSetup(*site.factory);
    // Loaded from the full bytes instead of using the fixture's tree, so that cut and uncut data
    // have both gone through the reader before they are compared.
    CObjectFactory reference;
    ASSERT_EQ(reference.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
    const std::vector<std::string> all = Objects(reference);
    ASSERT_EQ(all.size(), 12u);

    size_t previous = 0;
    for (size_t n = 0; n < bytes.size(); ++n) {
        CountingNotifier notifier;
        CObjectFactory f;
        f.SetNotifier(&notifier);
        const int whole = f.LoadFromBytes(bytes.data(), n, "");
        const std::vector<std::string> kept = Objects(f);
        ASSERT_LE(kept.size(), all.size()) << n;
        // Beyond the count, the kept objects must be the leading ones of the full list and equal
        // in content: a half-read object or one out of order fails here.
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(kept[i], all[i]) << "prefix " << n << " object " << i;
        ASSERT_GE(kept.size(), previous) << n; // a longer prefix never keeps less
        previous = kept.size();
        // Only a cut inside the editor's five trailing values leaves the file whole.
        const bool cutBeforeTrailer = n + 20 < bytes.size();
        // The trailing values take 20 bytes. With 1000 bytes in all, a cut at 979 is incomplete,
        // while a cut at 980 has lost only the trailer and counts as whole. Adding 20 to n,
        // instead of subtracting it from the size, keeps the unsigned arithmetic from wrapping.
        EXPECT_EQ(whole, cutBeforeTrailer ? 0 : 1) << n;
        // One message for a broken load, however much is missing, and none for a whole one.
        EXPECT_EQ(notifier.count, cutBeforeTrailer ? 1 : 0) << n;
    }
    // The last prefix is one byte short of the full data and already holds every object, since
    // that byte belongs to the trailer.
    EXPECT_EQ(previous, all.size());
}

// The same over the stored file: each prefix of the nine-bit file on disk.
TEST_F(DemoSite, EveryPrefixOfTheStoredFileLoads)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    const std::string full = plat::JoinPath(dir.Path(), "full.kxs");
    std::string error;
    ASSERT_TRUE(WriteSite(site, full, error)) << error;
    std::vector<uint8_t> stored;
    ASSERT_TRUE(plat::ReadFile(full, stored));
    const size_t all = Objects(*site.factory).size();
    const std::string cut = plat::JoinPath(dir.Path(), "cut.kxs");
    size_t previous = 0;
    // Includes the full length, unlike the loop of the previous test, so the last round must give
    // every object.
    for (size_t n = 0; n <= stored.size(); ++n) {
        // The same file is emptied and written again in each round.
        std::FILE* out = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(stored.data(), 1, n, out), n);
        // Closed before loading, because the bytes may still sit in the stream's buffer until
        // then.
        std::fclose(out);
        CObjectFactory f;
        // The result is left unchecked: this test looks at how many objects survive, and the one
        // above covers the return value.
        f.Load(cut);
        const size_t kept = Objects(f).size();
        ASSERT_GE(kept, previous) << n;
        ASSERT_LE(kept, all) << n;
        previous = kept;
    }
    EXPECT_EQ(previous, all);
}

TEST(SetupWriter, DescriptionErrorsNameTheirPlace)
{
    struct Case
    {
        const char* what;
        const char* ini;
        // The section in brackets and the key that the message must contain; the rest of its
        // wording is free.
        const char* expected;
    };
    // The blame goes to the place where the mistake can be mended: a listed device without a
    // section is reported at [Site] Devices, and a link to a pin that its target does not have is
    // reported at the linking pin. The last two rows use coordinates far beyond what an int can
    // hold.
    const Case cases[] = {
        {"unknown type", "[Site]\nDevices=A\n[A]\nType=Toaster\n", "[A] Type"},
        {"no section", "[Site]\nDevices=A,B\n[A]\nType=KXS\n", "[Site] Devices"},
        {"link to nobody", "[Site]\nDevices=A\n[A]\nType=KXS\nPin0=camera > Nobody:0\n", "[A] Pin0"},
        {"link to a missing pin", "[Site]\nDevices=A,B\n[A]\nType=KXS\nPin0=camera > B:3\n[B]\nType=CameraPTZ\n",
         "[A] Pin0"},
        {"bad number", "[Site]\nDevices=A\n[A]\nType=TQM\nRange=far\n", "[A] Range"},
        {"bad pin option", "[Site]\nDevices=A\n[A]\nType=TQM\nPin0=camera #x\n", "[A] Pin0"},
        {"bad border", "[Site]\nDevices=A\n[A]\nType=KXS\nBorder=1,2,3\n", "[A] Border"},
        {"title", "[Site]\nTitle=caf\xC3\xA9\n", "[Site] Title"},
        {"no picture", "[Site]\nBackground=m.bmp\n[Map]\nPicture=/nonexistent/m.bmp\n", "[Map] Picture"},
        {"road far off the map", "[Site]\nBackground=m.bmp\n[Map]\nRoad1=0,0;1e300,5\n", "[Map] Road1"},
        {"building far off the map", "[Site]\nBackground=m.bmp\n[Map]\nBuilding1=0,0,1e12,5\n", "[Map] Building1"},
    };
    for (const Case& c : cases) {
        SiteDescription site;
        std::string error;
        EXPECT_FALSE(BuildSiteFromText(c.ini, ".", site, error)) << c.what;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
}

TEST(SetupWriter, MaximumLinksFollowMaxOrTheLinkCount)
{
    // A: one link, no max; B: two links, no max; C: two links, max=1 stands; D: max=3.
    const char* ini = "[Site]\nDevices=S,A,B,C,D\n[S]\nType=Socket\nPin0=line-md\nPin1=line-md\n"
                      "[A]\nType=TQM\nPin0=line-md > S:0\n"
                      "[B]\nType=TQM\nPin0=line-md > S:0, S:1\n"
                      "[C]\nType=TQM\nPin0=line-md max=1 > S:0, S:1\n"
                      "[D]\nType=TQM\nPin0=line-md max=3\n";
    SiteDescription site;
    std::string error;
    ASSERT_TRUE(BuildSiteFromText(ini, ".", site, error)) << error;
    const OFNS::CObjectFactory& f = *site.factory;
    const struct
    {
        // Counts within the TQM type, so A to D are 0 to 3 although the socket S stands before
        // them in the list.
        int index;
        DWORD max;
    } cases[] = {{0, 1u}, {1, 0x7FFFFFFFu}, {2, 1u}, {3, 3u}};
    for (const auto& c : cases) {
        const OFNS::COFDevice* d = f.GetObject(c.index, OFNS::OF_TYPE_TQM);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->m_pins[0].m_maxLinks, c.max) << d->m_name;
    }
    // The socket's pins are linked by A, B and C: three links each but the second's two.
    EXPECT_EQ(f.GetObject(0, OFNS::OF_TYPE_SOCKET)->m_pins[0].m_maxLinks, 0x7FFFFFFFu);
}

TEST(SetupWriter, DumpShowsTheTree)
{
    SiteDescription site;
    std::string error;
    ASSERT_TRUE(BuildSite(DemoIni(), site, error)) << error;
    const std::string text = DumpFactory(*site.factory);
    // Links are printed as type.index:pin. The last piece is the multi-drop line's first pin,
    // which lists the three KXS sensors and the TQM sensor that were linked from their own side.
    for (const char* piece : {"title \"OVRA demo site\"", "group 7: 3 objects", "group 1: 0 objects",
                              "[7.0] KXS sensor \"North\" at (300, 100)", "line kind 0, port \"COM1\"",
                              "template \"Main gate\", picture \"gate.bmp\", 2 points", "-> 7.0:0, 7.1:0, 7.2:0, 9.0:0"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

TEST(SetupWriter, DumpKeepsLongNamesWhole)
{
    OFNS::CObjectFactory f;
    auto d = f.CreateDevice(OFNS::OF_TYPE_CAMERA);
    // This name and the pin's name below are longer than 512 characters, so a dump that formatted
    // its lines in a buffer of that size would lose the closing quote the test looks for.
    d->m_name = std::string(700, 'n');
    // The tree holds no device that this link could mean: the dump has to print its numbers
    // without looking the target up.
    d->AddPin(OFNS::OF_PIN_VIDEO_OUT, 0, std::string(600, 'p')).m_links.push_back({2, 3, 4});
    f.AddDevice(std::move(d));
    const std::string text = DumpFactory(f);
    EXPECT_NE(text.find("\"" + std::string(700, 'n') + "\""), std::string::npos);
    EXPECT_NE(text.find("\"" + std::string(600, 'p') + "\" #0"), std::string::npos);
    EXPECT_NE(text.find("-> 2.3:4\n"), std::string::npos);
}

TEST(SetupWriter, CanvasWritesABottomUpBitmap)
{
    Canvas c(3, 2, RGBColor(1, 2, 3));
    c.Pixel(0, 0, RGBColor(255, 0, 0));
    const auto bmp = c.ToBmp();
    // 54 bytes of headers, then two rows. A row of 3 pixels takes 9 bytes and is padded to 12,
    // because bitmap rows are multiples of four bytes.
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(MeasureBitmap(bmp.data(), bmp.size(), w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // The top-left pixel is the first one of the last row, stored blue, green, red.
    EXPECT_EQ(bmp[54 + 12], 0);
    // Red is the third byte of the pixel, after blue and green.
    EXPECT_EQ(bmp[54 + 12 + 2], 255);
    // The first stored row is the bottom one, still in the background colour, whose blue is 3.
    EXPECT_EQ(bmp[54], 3);
}
