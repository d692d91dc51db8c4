/*
 * Tests the group file down to its bytes: members are added, replaced, removed and extracted, and
 * the stored file is compared with offsets and sizes worked out by hand. The fixture makes two
 * source files of 1000 and 500 bytes and names a group file beside them, which first exists after
 * an Add or a WriteGroup. Group and WriteGroup go around the class under test, so a test can take
 * a snapshot, spoil it and put it back. The failure tests on an existing group share one rule: a
 * refused change leaves the stored bytes as they were.
 */
#include "core/files/KxGroupFile.h"

#include "core/base/KxLogCapture.h"
#include "core/files/KxFile.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Steps of 7 modulo 256 repeat only after 256 bytes, so data copied from a slightly wrong offset
// doesn't compare equal. The seed keeps members apart: seed 2 gives 2, 9, 16 and so on.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Builds the value from the highest byte, at + 7, down to the lowest, so the result doesn't depend
// on the byte order of the machine. 1032 is 0x408, stored as 08 04 and six zeros. The eight bytes
// must lie inside b, which is why callers check the size first.
uint64_t Get64(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// The reverse of Get64, used to overwrite one header or directory field: 24 is the member count,
// 16 the directory offset.
void Put64(Bytes& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class GroupFileTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. The group name is set without
    // copying, and no group file exists yet, so a first Add also covers creating one.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid());
        m_a = P("a.bmp");
        m_b = P("b.bmp");
        ASSERT_TRUE(plat::WriteFileAtomic(m_a, Pattern(1000, 1)));
        ASSERT_TRUE(plat::WriteFileAtomic(m_b, Pattern(500, 2)));
        m_group.SetFileName(P("site.grp").c_str(), FALSE);
    }
    std::string P(const char* name) const { return plat::JoinPath(m_dir.Path(), name); }
    Bytes Group() const
    {
        Bytes b;
        plat::ReadFile(m_group.GetFileName(), b);
        return b;
    }
    // ASSERT_TRUE needs a function returning void. A failure ends only this function and is
    // recorded; the calling test goes on.
    void WriteGroup(const Bytes& b) { ASSERT_TRUE(plat::WriteFileAtomic(m_group.GetFileName(), b)); }

    plat::TempDir m_dir;
    std::string m_a, m_b;
    CKxGroupFile m_group;
};

} // namespace

TEST(GroupFileName, StartsWithTheWorkingName)
{
    CKxGroupFile g;
    EXPECT_EQ("groupfile.tmp", g.GetFileName());
}

TEST_F(GroupFileTest, LayoutAfterAddAndRemove)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    Bytes g = Group();
    // 32 bytes of header, 1000 of data and one entry of 280. The directory follows the data, at 32
    // + 1000 = 1032.
    ASSERT_EQ(1312u, g.size());
    // Ten bytes are compared: the nine letters and the zero behind them.
    EXPECT_EQ(0, std::memcmp(g.data(), "GroupFile", 10));
    EXPECT_EQ(1032u, Get64(g, 16));
    EXPECT_EQ(1u, Get64(g, 24));
    EXPECT_EQ(Pattern(1000, 1), Bytes(g.begin() + 32, g.begin() + 1032));
    EXPECT_EQ(m_a, std::string(reinterpret_cast<const char*>(g.data() + 1032)));
    EXPECT_EQ(32u, Get64(g, 1032 + 264));
    EXPECT_EQ(1000u, Get64(g, 1032 + 272));

    ASSERT_TRUE(m_group.Add(m_b.c_str()));
    g = Group();
    ASSERT_EQ(2092u, g.size());
    EXPECT_EQ(1532u, Get64(g, 16));
    EXPECT_EQ(2u, Get64(g, 24));
    // The second entry starts 280 bytes into the directory at 1532, and its offset field is 264
    // bytes into the entry. The second member's data begins where the first ends, at 1032.
    EXPECT_EQ(1032u, Get64(g, 1532 + 280 + 264));

    // Kept so that the second removal starts again from two members: taking out the first has to
    // move data, taking out the last does not.
    const Bytes both = g;
    ASSERT_TRUE(m_group.Remove(m_a.c_str()));
    g = Group();
    ASSERT_EQ(812u, g.size());
    EXPECT_EQ(532u, Get64(g, 16));
    EXPECT_EQ(1u, Get64(g, 24));
    // The remaining member moved from 1032 to 32. Its entry must follow the data, or it would
    // point into the directory that now starts at 532.
    EXPECT_EQ(32u, Get64(g, 532 + 264));
    EXPECT_EQ(Pattern(500, 2), Bytes(g.begin() + 32, g.begin() + 532));

    WriteGroup(both);
    ASSERT_TRUE(m_group.Remove(m_b.c_str()));
    g = Group();
    EXPECT_EQ(1312u, g.size());
    EXPECT_EQ(1032u, Get64(g, 16));

    ASSERT_TRUE(m_group.Remove(m_a.c_str()));
    g = Group();
    // An emptied group keeps its header, with the directory offset at 32, the end of the file, and
    // a count of 0.
    ASSERT_EQ(32u, g.size());
    EXPECT_EQ(32u, Get64(g, 16));
    EXPECT_EQ(0u, Get64(g, 24));
    EXPECT_TRUE(m_group.Remove("not there"));
}

TEST_F(GroupFileTest, AddingAgainReplacesTheMember)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    ASSERT_TRUE(m_group.Add(m_b.c_str()));
    ASSERT_TRUE(plat::WriteFileAtomic(m_a, Pattern(10, 9)));
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    std::vector<CKxGroupFile::Entry> entries;
    ASSERT_TRUE(m_group.GetMembers(entries));
    ASSERT_EQ(2u, entries.size());
    // Replacing takes the old member out and puts the new one at the end, so the order turns from
    // a, b into b, a.
    EXPECT_EQ(m_b, entries[0].name);
    EXPECT_EQ(m_a, entries[1].name);
    Bytes data;
    ASSERT_TRUE(m_group.ReadMember(m_a.c_str(), data));
    EXPECT_EQ(Pattern(10, 9), data);
    EXPECT_EQ(32u + 500 + 10 + 2 * 280, Group().size());
}

TEST_F(GroupFileTest, UnreadableSourceLeavesTheGroupAlone)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    const Bytes before = Group();
    ::unlink(m_a.c_str());
    // The source must be found unreadable before the member of the same name is given up, or a
    // failed Add would lose the stored copy.
    EXPECT_FALSE(m_group.Add(m_a.c_str()));
    EXPECT_EQ(before, Group());
}

TEST_F(GroupFileTest, ExtractUsesPrivateNumberedFilesAndReadOnlyAccess)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    ASSERT_EQ(0, ::chmod(m_group.GetFileName().c_str(), 0444)); // a read-only site
    char out[260];
    ASSERT_TRUE(m_group.Extract(m_a.c_str(), out, sizeof out));
    std::string first = out;
    // The number counts the object's extractions from 0, so the next call gives 00000001.TMP and
    // doesn't overwrite this file.
    EXPECT_EQ("00000000.TMP", std::filesystem::path(first).filename().string());
    EXPECT_NE(std::filesystem::path(first).parent_path(), std::filesystem::current_path());
    Bytes data;
    ASSERT_TRUE(plat::ReadFile(first, data));
    EXPECT_EQ(Pattern(1000, 1), data);
    ASSERT_TRUE(m_group.Extract(m_a.c_str(), out, sizeof out));
    EXPECT_EQ("00000001.TMP", std::filesystem::path(out).filename().string());

    // A second object has its own folder, so the same number never collides.
    CKxGroupFile other;
    other.SetFileName(m_group.GetFileName().c_str(), FALSE);
    char out2[260];
    ASSERT_TRUE(other.Extract(m_a.c_str(), out2, sizeof out2));
    EXPECT_NE(first, std::string(out2));

    EXPECT_FALSE(m_group.Extract("plain.bmp", out, sizeof out));
    EXPECT_STREQ("plain.bmp", out);
    char tiny[4];
    // Four bytes take three characters and the terminating zero; a longer name is cut.
    EXPECT_FALSE(m_group.Extract("plain.bmp", tiny, sizeof tiny));
    EXPECT_STREQ("pla", tiny);
}

TEST_F(GroupFileTest, TemporaryFilesGoWithTheObject)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    std::string path;
    {
        CKxGroupFile g;
        g.SetFileName(m_group.GetFileName().c_str(), FALSE);
        char out[260];
        ASSERT_TRUE(g.Extract(m_a.c_str(), out, sizeof out));
        // The path is copied out of the scope, since the object takes its temporary folder along
        // when it ends.
        path = out;
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GroupFileTest, SetFileNameCopiesTheCurrentFile)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    const Bytes before = Group();
    ASSERT_TRUE(m_group.SetFileName(P("copy.grp").c_str(), TRUE));
    // Group reads whatever path m_group has now, so this compares the copy with the snapshot of
    // the original.
    EXPECT_EQ(before, Group());
    CKxGroupFile fresh; // "groupfile.tmp" does not exist here: nothing to copy
    EXPECT_TRUE(fresh.SetFileName(P("other.grp").c_str(), TRUE));
    EXPECT_FALSE(std::filesystem::exists(P("other.grp")));
}

TEST_F(GroupFileTest, DamagedFilesFailCleanlyAndAreNeverWritten)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    ASSERT_TRUE(m_group.Add(m_b.c_str()));
    const Bytes good = Group();
    struct Case
    {
        const char* what;
        void (*spoil)(Bytes&);
    };
    // The good file has 2092 bytes: data in 32..1531, then two entries. Several cases pass a
    // simpler check: 2^62 entries of 280 bytes multiply to 0 in 64 bits, a directory at 8 fits
    // into the file but lies in the header, and the overlapping member lies wholly inside the
    // data. Three entries need 840 bytes where 560 are left.
    const Case cases[] = {
        {"bad magic", [](Bytes& b) { b[3] = 'X'; }},
        {"short header", [](Bytes& b) { b.resize(20); }},
        {"huge count", [](Bytes& b) { Put64(b, 24, 0x4000000000000000ull); }},
        {"count past the end", [](Bytes& b) { Put64(b, 24, 3); }},
        {"directory past the end", [](Bytes& b) { Put64(b, 16, 5000); }},
        {"directory before the data", [](Bytes& b) { Put64(b, 16, 8); }},
        {"member offset past the end", [](Bytes& b) { Put64(b, 1532 + 264, 1u << 30); }},
        {"member length past the end", [](Bytes& b) { Put64(b, 1532 + 272, 0xFFFFFFFFFFFFFF00ull); }},
        {"member inside the header", [](Bytes& b) { Put64(b, 1532 + 264, 4); }},
        {"name without terminator", [](Bytes& b) { std::memset(b.data() + 1532, 'n', 264); }},
        {"members overlap", [](Bytes& b) { Put64(b, 1532 + 280 + 264, 32); Put64(b, 1532 + 280 + 272, 1000); }},
        {"truncated directory", [](Bytes& b) { b.resize(b.size() - 1); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so the damage of one doesn't carry over into the next.
        Bytes bad = good;
        c.spoil(bad);
        WriteGroup(bad);
        CKxLogCapture log;
        std::vector<CKxGroupFile::Entry> entries;
        EXPECT_FALSE(m_group.GetMembers(entries));
        EXPECT_TRUE(entries.empty());
        Bytes data;
        EXPECT_FALSE(m_group.ReadMember(m_b.c_str(), data));
        char out[260];
        EXPECT_FALSE(m_group.Extract(m_b.c_str(), out, sizeof out));
        EXPECT_EQ(m_b, std::string(out));
        // Add and Remove rebuild the file from its old members, so a directory that can't be read
        // must stop them before anything is written.
        EXPECT_FALSE(m_group.Add(m_a.c_str()));
        EXPECT_FALSE(m_group.Remove(m_b.c_str()));
        EXPECT_EQ(bad, Group());
        // Several calls meet the same damage and the number of lines isn't fixed; at least one
        // must name it.
        EXPECT_GE(log.Count("ERROR", "Damaged group file"), 1);
    }
}

TEST_F(GroupFileTest, AnEmptyFileIsAnEmptyGroupAndLongNamesAreRefused)
{
    WriteGroup({});
    // Zero bytes count as a group without members, unlike the 20-byte header above, which is
    // damage.
    ASSERT_TRUE(m_group.AddData("x", "abc", 3));
    EXPECT_EQ(32u + 3 + 280, Group().size());
    // The name field has 264 bytes including the terminating zero, so 263 characters is the
    // longest name. The accepted one also shows that a member may have no data.
    EXPECT_FALSE(m_group.AddData(std::string(264, 'n').c_str(), "abc", 3));
    EXPECT_TRUE(m_group.AddData(std::string(263, 'n').c_str(), "", 0));
    std::vector<CKxGroupFile::Entry> entries;
    ASSERT_TRUE(m_group.GetMembers(entries));
    EXPECT_EQ(2u, entries.size());
}

namespace {

// Writes past the given size fail as on a full disk, for the life of the object.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit drops; otherwise a write past it would end the
    // process. Only the soft limit changes, so the destructor can raise it again without special
    // rights. It restores the limit first and the handler last.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit r = m_old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int);
};

} // namespace

TEST_F(GroupFileTest, AFullDiskLosesNoMemberAndIsReported)
{
    ASSERT_TRUE(m_group.Add(m_a.c_str()));
    const Bytes before = Group();
    {
        // The old file has 1312 bytes and the new one would need 2092, so the write of the rebuilt
        // file fails midway.
        FileSizeLimit full(1500); // room for the old file, not for the new one
        CKxLogCapture log;
        EXPECT_FALSE(m_group.Add(m_b.c_str()));
        EXPECT_EQ(1, log.Count("ERROR", "CKxGroupFile::Store: Writing"));
    }
    EXPECT_EQ(before, Group());
    std::vector<CKxGroupFile::Entry> entries;
    ASSERT_TRUE(m_group.GetMembers(entries));
    EXPECT_EQ(1u, entries.size());
    // No half-written file is left beside it.
    int files = 0;
    // The rebuilt file has a name starting with a dot and the group's name until it is renamed.
    // The group file itself has no dot in front and isn't counted.
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        files += e.path().filename().string().rfind(".site.grp", 0) == 0 ? 1 : 0;
    EXPECT_EQ(0, files);
}

// A FIFO, a folder or a device where the group file or a site file belongs is refused at
// once with its reason in the log; only a regular file is read.
TEST(SiteFileKinds, GroupFileAndPlainFileReadersRefuseWhatIsNoFile)
{
    plat::TempDir dir;
    CKxGroupFile source;
    source.SetFileName(plat::JoinPath(dir.Path(), "source.grp").c_str(), FALSE);
    ASSERT_TRUE(source.AddData("map.bmp", "BM..", 4));
    Bytes group;
    ASSERT_TRUE(plat::ReadFile(source.GetFileName(), group));

    // The bytes of a valid group go in, so the regular kind must be readable and the others can
    // fail only because of what they are.
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "site.grp", group)) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        // True for the kinds that must leave no log line: a regular file works, and a missing one
        // fails silently. For the others a line with the reason is required.
        const bool reason = k.regular || std::string(k.kind) == "missing";
        Bytes member;
        BOOL read = FALSE, listed = FALSE, opened = FALSE;
        std::vector<CKxGroupFile::Entry> entries;
        // Opening a FIFO for reading normally waits for a writer, so the calls run under a check
        // that they return. Their results go to the outer variables and are compared afterwards.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            CKxGroupFile g;
            g.SetFileName(k.path.c_str(), FALSE);
            read = g.ReadMember("map.bmp", member);
            listed = g.GetMembers(entries);
            CKxFile f;
            opened = f.Open(k.path.c_str(), CKxFile::modeRead);
        }));
        EXPECT_EQ(k.regular, read == TRUE);
        EXPECT_EQ(k.regular, opened == TRUE);
        EXPECT_EQ(k.regular ? 1u : 0u, entries.size());
        EXPECT_EQ(k.regular, listed == TRUE);
        if (!reason) {
            const char* why = std::string(k.kind) == "folder" ? "a folder, not a file" : "not a regular file";
            EXPECT_TRUE(log.Has("CKxGroupFile::ReadMember", why));
            // The refusal in GetMembers is logged under the name Load, whereas ReadMember logs
            // under its own.
            EXPECT_TRUE(log.Has("CKxGroupFile::Load", why));
            EXPECT_TRUE(log.Has("CKxFile::Open", why));
        } else {
            // gtest evaluates the streamed text only when the check fails, so front() is never
            // called on an empty list.
            EXPECT_EQ(0u, log.Lines().size()) << log.Lines().front();
        }
    }
}
