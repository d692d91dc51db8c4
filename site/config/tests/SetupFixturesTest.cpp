/*
 * Loads setup files typed as hex through CObjectFactory and checks the resulting tree against the
 * values noted beside those bytes. Each test builds its own factory and fills it through LoadInto,
 * so nothing carries over between them. The first three tests read out devices, pins, links,
 * templates and the title block. The last one runs the other way, storing a loaded tree and
 * comparing the bytes, so a field read and written in the same wrong place is still caught by the
 * earlier tests.
 */
#include "site/config/Archive.h"
#include "site/config/ObjectFactory.h"

#include "SetupFixtures.h"

#include <gtest/gtest.h>

using namespace OFNS;

namespace {

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper alone and the
// calling test goes on, so the tests check pointers and sizes again before using them.
void LoadInto(CObjectFactory& f, const std::vector<uint8_t>& bytes)
{
    ASSERT_EQ(f.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
}

} // namespace

TEST(SetupFixtures, MinimalFileHasNoDevicesAndItsTitle)
{
    CObjectFactory f;
    LoadInto(f, fixture::Minimal());
    // The fixture's 52 zero bytes are 13 group counts of four bytes each.
    for (int t = 0; t < OF_TYPE_COUNT; ++t)
        EXPECT_EQ(f.GetGroupCount(t), 0) << t;
    EXPECT_EQ(f.GetTemplateCount(), 0);
    EXPECT_DOUBLE_EQ(f.GetWorldWidth(), 1000.0);
    EXPECT_EQ(f.GetBackgroundName(), "");
    EXPECT_EQ(f.GetMapWidth(), 1000);
    EXPECT_EQ(f.GetMapHeight(), 1000);
    std::string title;
    EXPECT_EQ(f.GetProtectedString(title), 1);
    EXPECT_EQ(title, "ab");
    EXPECT_EQ(f.GetOptionFlag(), 1);
}

TEST(SetupFixtures, SocketAndKxsTree)
{
    CObjectFactory f;
    LoadInto(f, fixture::SocketAndKxs());
    EXPECT_EQ(f.GetBackgroundName(), "map.bmp");
    EXPECT_EQ(f.GetMapHeight(), 1000); // no group file beside it

    // The cast gives null if group 5 built another class, so it checks the type as well as the
    // presence.
    auto* socket = dynamic_cast<COFDeviceSocket*>(f.GetObject(0, OF_TYPE_SOCKET));
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->m_name, "S");
    EXPECT_EQ(socket->m_lineKind, static_cast<DWORD>(OF_LINE_MULTIDROP));
    EXPECT_EQ(socket->m_port, "COM2");
    EXPECT_EQ(socket->m_baud, "9600");
    EXPECT_EQ(socket->m_multiDrop, 1u);
    EXPECT_EQ(socket->m_selfTest[0], 0u);
    EXPECT_EQ(socket->m_selfTest[1], 1000u);
    ASSERT_EQ(socket->m_pins.size(), 1u);
    const COFPin& sp = socket->m_pins[0];
    EXPECT_EQ(sp.m_type, static_cast<DWORD>(OF_PIN_LINE_MULTIDROP));
    EXPECT_EQ(sp.m_ownerType, 5u);
    EXPECT_EQ(sp.m_maxLinks, 0x7FFFFFFFu);
    ASSERT_EQ(sp.m_links.size(), 1u);
    // Links are stored as type, index and pin: this one names KXS 0, pin 0, and the sensor's own
    // pin names type 5 in return.
    EXPECT_EQ(sp.m_links[0].type, 7u);
    EXPECT_EQ(sp.m_links[0].index, 0u);
    EXPECT_EQ(sp.m_links[0].pin, 0u);

    auto* kxs = dynamic_cast<COFDeviceKXS*>(f.GetObject(0, OF_TYPE_KXS));
    ASSERT_NE(kxs, nullptr);
    // Neither the index nor the factory pointer is among the stored fields; both must be set while
    // loading.
    EXPECT_EQ(kxs->m_index, 0);
    EXPECT_EQ(kxs->m_pFactory, &f);
    EXPECT_DOUBLE_EQ(kxs->m_x, 500.0);
    EXPECT_DOUBLE_EQ(kxs->m_y, 375.0);
    EXPECT_EQ(kxs->m_name, "K1");
    ASSERT_EQ(kxs->m_pins.size(), 1u);
    EXPECT_EQ(kxs->m_pins[0].m_name, "L");
    EXPECT_EQ(kxs->m_pins[0].m_links[0].type, 5u);
    EXPECT_EQ(kxs->m_hostAddress, -1);
    EXPECT_DOUBLE_EQ(kxs->m_placement[0][2], 10.0);
    EXPECT_EQ(kxs->m_aimByPlacement, 1u);
    // The table is ten doubles: 2.0, then 72 zero bytes for the other nine.
    EXPECT_DOUBLE_EQ(kxs->m_tilt[0], 2.0);
    EXPECT_DOUBLE_EQ(kxs->m_tilt[1], 0.0);
    EXPECT_DOUBLE_EQ(kxs->m_panOffset, 30.0);
    EXPECT_EQ(kxs->m_imageCount, 5u);
    EXPECT_EQ(kxs->m_lineKind, 0u);
    EXPECT_EQ(kxs->m_address, 3u);
    EXPECT_DOUBLE_EQ(kxs->GetHeading(), 90.0);
    EXPECT_DOUBLE_EQ(kxs->m_range, 100.0);
    // Two heads of six values lie one after the other: index 2 is the first head's third value,
    // 0x1518 = 5400, and index 11 is the second head's last, 0x10 = 16.
    EXPECT_EQ(kxs->m_headParams[2], 5400u);
    EXPECT_EQ(kxs->m_headParams[11], 16u);
    ASSERT_EQ(kxs->m_texts.size(), 1u);
    EXPECT_EQ(kxs->m_texts[0], "t");
    ASSERT_EQ(kxs->GetBorder()->GetCount(), 1);
    // A vertex takes 40 bytes, two sides of tag, angle and radius (4 + 8 + 8 each).
    const KXS_BORDER_VERTEX& v = kxs->GetBorder()->GetVertices()[0];
    EXPECT_EQ(v.tag[0], 7);
    EXPECT_DOUBLE_EQ(v.radius[0], 0.5);
    EXPECT_EQ(v.tag[1], -1);
    EXPECT_DOUBLE_EQ(v.angle[1], 45.0);
    EXPECT_DOUBLE_EQ(v.radius[1], 1.0);

    // Lookups outside the tree must give null: an index past the single sensor, an empty group, a
    // type past the last group and a negative index.
    EXPECT_EQ(f.GetObject(1, OF_TYPE_KXS), nullptr);
    EXPECT_EQ(f.GetObject(0, OF_TYPE_UNUSED), nullptr);
    EXPECT_EQ(f.GetObject(0, 13), nullptr);
    EXPECT_EQ(f.GetObject(-1, OF_TYPE_KXS), nullptr);

    ASSERT_EQ(f.GetTemplateCount(), 1);
    const COFTemplateDC* t = f.GetTemplate(0);
    EXPECT_EQ(t->m_title, "T1");
    EXPECT_EQ(t->m_name, "dc.bmp");
    // The point count is stored ahead of the title and picture name, the points themselves after
    // them.
    ASSERT_EQ(t->m_bits.size(), 1u);
    EXPECT_DOUBLE_EQ(t->m_bits[0].x, 20.0);
    EXPECT_DOUBLE_EQ(t->m_bits[0].y, 30.0);
    EXPECT_EQ(t->m_bits[0].name, "c1");
    EXPECT_EQ(f.GetTemplate(1), nullptr);

    std::string title;
    f.GetProtectedString(title);
    EXPECT_EQ(title, "Site");
    EXPECT_EQ(f.GetOptionFlag(), 0);
}

TEST(SetupFixtures, DryContactTqmAndPtzTree)
{
    CObjectFactory f;
    // These bytes end at the option flag without a trailer, and the load must still succeed.
    LoadInto(f, fixture::DryTqmPtz());
    EXPECT_DOUBLE_EQ(f.GetWorldWidth(), 250.0);

    auto* dc = dynamic_cast<COFDeviceDryContacts*>(f.GetObject(0, OF_TYPE_DRY_CONTACTS));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->m_name, "D1");
    EXPECT_DOUBLE_EQ(dc->m_x, 10.0);
    EXPECT_DOUBLE_EQ(dc->m_y, 20.0);
    ASSERT_EQ(dc->m_pins.size(), 2u);
    EXPECT_EQ(dc->m_pins[0].m_type, static_cast<DWORD>(OF_PIN_DC_SENSOR));
    EXPECT_EQ(dc->m_pins[0].m_inputSet, 1u);
    EXPECT_EQ(dc->m_pins[0].m_number, 3u);
    EXPECT_TRUE(dc->m_pins[0].m_links.empty());
    EXPECT_EQ(dc->m_pins[1].m_type, static_cast<DWORD>(OF_PIN_CAMERA));
    EXPECT_EQ(dc->m_pins[1].m_position, 1u);
    // The PTZ camera's pin stores no links, so this one comes from the contact's side alone.
    ASSERT_EQ(dc->m_pins[1].m_links.size(), 1u);
    EXPECT_EQ(dc->m_pins[1].m_links[0].type, 10u);
    EXPECT_EQ(dc->m_hostAddress, 2);
    EXPECT_EQ(dc->m_imageCount, 3u);
    EXPECT_EQ(dc->m_templateIndex, 0);
    EXPECT_DOUBLE_EQ(dc->m_pan, 90.0);
    EXPECT_DOUBLE_EQ(dc->m_tilt, 45.0);
    EXPECT_DOUBLE_EQ(dc->m_zoom, 10.0);

    auto* tqm = dynamic_cast<COFDeviceTQM*>(f.GetObject(0, OF_TYPE_TQM));
    ASSERT_NE(tqm, nullptr);
    EXPECT_EQ(tqm->m_name, "T1");
    EXPECT_TRUE(tqm->m_pins.empty());
    EXPECT_EQ(tqm->m_address, 4u);
    EXPECT_EQ(tqm->m_params[2], 400u);
    EXPECT_DOUBLE_EQ(tqm->m_range, 150.0);
    EXPECT_DOUBLE_EQ(tqm->m_direction, 45.0);

    auto* ptz = dynamic_cast<COFDeviceCameraPTZ*>(f.GetObject(0, OF_TYPE_CAMERA_PTZ));
    ASSERT_NE(ptz, nullptr);
    EXPECT_EQ(ptz->GetType(), OF_TYPE_CAMERA_PTZ);
    EXPECT_EQ(ptz->m_name, "P1");
    EXPECT_EQ(ptz->m_make, static_cast<DWORD>(OF_PTZ_PELCO));
    EXPECT_EQ(ptz->m_addresses[33], 5); // the Pelco byte of the block
    // The address must come from the byte belonging to the make; the rest of the block is zero, so
    // another byte would give 0 instead of 5.
    EXPECT_EQ(ptz->GetAddress(), 5u);
    EXPECT_DOUBLE_EQ(ptz->m_zoomTable[1], 10.0);
    EXPECT_DOUBLE_EQ(ptz->m_zoomTable[2], 0.0);
    EXPECT_EQ(ptz->m_pins[0].m_type, static_cast<DWORD>(OF_PIN_VIDEO_OUT));

    std::string title;
    f.GetProtectedString(title);
    EXPECT_EQ(title, "");
    EXPECT_EQ(f.GetOptionFlag(), 2);
}

TEST(SetupFixtures, StoringTheLoadedTreeGivesTheSameBytes)
{
    // The reader and the store side share the field order; the hand-made bytes pin it.
    for (const auto& bytes : {fixture::Minimal(), fixture::SocketAndKxs()}) {
        // Both byte sets end with the 20-byte trailer, which must come back out too; DryTqmPtz()
        // has none and is not in this list.
        CObjectFactory f;
        LoadInto(f, bytes);
        std::vector<BYTE> out;
        CKxArchive ar(out);
        f.Serialize(ar);
        EXPECT_EQ(out, bytes);
    }
}
