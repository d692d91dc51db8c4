/*
 * Checks a store that keeps binary values under a key and a name in a single file. Where
 * persistence matters, one store object writes and a second one on the same path reads, so the
 * data must have gone through the file. Other tests damage the file or put a folder in its place,
 * to show that bad data is not handed out and that what cannot be read is not overwritten.
 */
#include "platform/Registry.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <sys/stat.h>

using namespace plat;

namespace {

const std::string kKey = "Software\\Tarnvel\\OVRA";

// Taking int lets a call list plain numbers and characters such as 'z' without narrowing errors;
// each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

} // namespace

TEST(Registry, RoundTripKeepsExactBytes)
{
    TempDir tmp;
    const std::string path = JoinPath(tmp.Path(), "registry.dat");
    std::vector<uint8_t> settings(432);
    // 7 is odd, so the first 256 entries take each byte value exactly once. A store that treated
    // the data as text would change or cut it.
    for (size_t i = 0; i < settings.size(); ++i)
        settings[i] = static_cast<uint8_t>(i * 7); // holds NULs and every high byte
    const double iris = 0.4;
    {
        RegistryStore store(path);
        EXPECT_EQ(store.Path(), path);
        std::vector<uint8_t> out;
        EXPECT_FALSE(store.Read(kKey, "SETTINGS", out)); // empty store
        ASSERT_TRUE(store.Write(kKey, "SETTINGS", settings.data(), settings.size()));
        ASSERT_TRUE(store.Write(kKey, "IRIS_DAY_VALUE", &iris, sizeof iris));
        // A null pointer is accepted for a size of 0 and makes a value that exists but is empty,
        // which Read must report as found.
        ASSERT_TRUE(store.Write(kKey, "EMPTY", nullptr, 0));
        // The same name under another key is a separate value. The explicit length is needed
        // because both bytes are NUL.
        ASSERT_TRUE(store.Write("Software\\Other", "SETTINGS", "\0\0", 2));
    }
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    RegistryStore store(path); // a fresh instance reads the file
    std::vector<uint8_t> out;
    ASSERT_TRUE(store.Read("software\\TARNVEL\\ovra", "settings", out)); // case ignored
    EXPECT_EQ(out, settings);
    // A backslash at the end of the key makes no difference.
    ASSERT_TRUE(store.Read(kKey + "\\", "Settings", out));
    EXPECT_EQ(out, settings);
    double d = 0;
    ASSERT_TRUE(store.Read(kKey, "IRIS_DAY_VALUE", &d, sizeof d));
    // Exact comparison is right here: the bytes of the double are stored, not a decimal text that
    // could round.
    EXPECT_EQ(d, 0.4);
    ASSERT_TRUE(store.Read(kKey, "EMPTY", out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(store.Read("Software\\Other", "SETTINGS", out));
    EXPECT_EQ(out, Bytes({0, 0}));
    EXPECT_FALSE(store.Read(kKey, "VIDEO_FPS", out));

    // Overwrite with another size, then delete.
    const int fps = 3;
    ASSERT_TRUE(store.Write(kKey, "SETTINGS", &fps, sizeof fps));
    ASSERT_TRUE(store.Read(kKey, "SETTINGS", out));
    // The int 3 as four bytes, lowest first; nothing of the earlier 432 bytes may remain.
    EXPECT_EQ(out, Bytes({3, 0, 0, 0}));
    EXPECT_TRUE(store.Delete(kKey, "settings"));
    EXPECT_FALSE(store.Read(kKey, "SETTINGS", out));
    // The value is already gone, and deleting nothing counts as failure.
    EXPECT_FALSE(store.Delete(kKey, "SETTINGS"));
    ASSERT_TRUE(store.Read(kKey, "IRIS_DAY_VALUE", out)); // the others stay
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Registry, FixedSizeReadsFollowTheRegistryQuery)
{
    TempDir tmp;
    RegistryStore store(JoinPath(tmp.Path(), "registry.dat"));
    const uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_TRUE(store.Write(kKey, "V", four, 4));

    uint8_t buf[8];
    // The filler differs from the stored bytes, so each byte that Read leaves alone can be
    // recognised.
    std::memset(buf, 0xEE, sizeof buf);
    // Success does not tell the caller how many bytes were filled, so the buffer needs sensible
    // contents beforehand.
    ASSERT_TRUE(store.Read(kKey, "V", buf, 8)); // shorter value: first bytes only
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), Bytes({1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_FALSE(store.Read(kKey, "V", buf, 2)); // larger value: refused, buffer untouched
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[1], 0xEE);
    EXPECT_FALSE(store.Read(kKey, "V", nullptr, 4));
    EXPECT_FALSE(store.Read(kKey, "V", buf, 0));
}

TEST(Registry, NamesThatCannotBeStoredAreRefused)
{
    TempDir tmp;
    RegistryStore store(JoinPath(tmp.Path(), "registry.dat"));
    EXPECT_FALSE(store.Write(kKey, "a\nb", "x", 1));
    EXPECT_FALSE(store.Write("a\nb", "x", "x", 1));
    // The length of 3 keeps the part behind the NUL; from the bare literal the name would be just
    // "a".
    EXPECT_FALSE(store.Write(kKey, std::string("a\0b", 3), "x", 1));
    EXPECT_FALSE(store.Write(kKey, "x", nullptr, 1));
    // Nothing was written for the refused calls.
    std::vector<uint8_t> bytes;
    // The read fails because not even an empty file was created.
    EXPECT_FALSE(ReadFile(store.Path(), bytes));
}

TEST(Registry, DamagedFileIsIgnoredAndSetAside)
{
    TempDir tmp;
    const std::string path = JoinPath(tmp.Path(), "registry.dat");
    {
        RegistryStore store(path);
        ASSERT_TRUE(store.Write(kKey, "A", "abc", 3));
    }
    std::vector<uint8_t> good;
    ASSERT_TRUE(ReadFile(path, good));
    std::map<std::string, std::vector<uint8_t>> values;
    ASSERT_TRUE(RegistryStore::Parse(good, values));
    ASSERT_EQ(values.size(), 1u);

    // Every truncation and every single flipped byte is caught.
    for (size_t n = 0; n < good.size(); ++n) {
        // The loop starts at 0, so an empty file counts as damaged too.
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(RegistryStore::Parse(cut, values)) << "cut at " << n;
        // values still holds the entry of the good file when the loop starts, so the first pass
        // shows that a failed Parse clears it.
        EXPECT_TRUE(values.empty());
    }
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> bad = good;
        // One bit changes in each byte in turn, wherever in the file it lies.
        bad[i] ^= 0x40;
        EXPECT_FALSE(RegistryStore::Parse(bad, values)) << "byte " << i;
    }
    std::vector<uint8_t> longer = good;
    // Extra data behind a complete file is refused as well.
    longer.push_back(0);
    EXPECT_FALSE(RegistryStore::Parse(longer, values));

    // A damaged store reads as empty; the next write keeps the old file aside.
    std::vector<uint8_t> damaged = good;
    damaged[10] ^= 0xFF;
    ASSERT_TRUE(WriteFileAtomic(path, damaged, 0600));
    RegistryStore store(path);
    std::vector<uint8_t> out;
    EXPECT_FALSE(store.Read(kKey, "A", out));
    // This write starts from an empty store, so B is stored and A does not come back.
    ASSERT_TRUE(store.Write(kKey, "B", "z", 1));
    ASSERT_TRUE(store.Read(kKey, "B", out));
    EXPECT_EQ(out, Bytes({'z'}));
    EXPECT_FALSE(store.Read(kKey, "A", out));
    std::vector<uint8_t> aside;
    ASSERT_TRUE(ReadFile(path + ".bad", aside));
    EXPECT_EQ(aside, damaged);
}

TEST(Registry, UnreadableStoreIsNeverReplaced)
{
    TempDir tmp;
    const std::string path = JoinPath(tmp.Path(), "registry.dat");
    ASSERT_TRUE(MakeDirs(path)); // something unreadable in its place
    RegistryStore store(path);
    std::vector<uint8_t> out;
    EXPECT_FALSE(store.Read(kKey, "A", out));
    // Writing must fail too, as it would replace contents that could not be read.
    EXPECT_FALSE(store.Write(kKey, "A", "x", 1));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Registry, DefaultPathIsInTheConfigFolder)
{
    TempDir tmp;
    // The override applies to the whole process and outlives the test. The checks below are
    // EXPECT, not ASSERT, so a failure still reaches the last call.
    SetConfigDirOverride(JoinPath(tmp.Path(), "cfg"));
    RegistryStore store;
    EXPECT_EQ(store.Path(), JoinPath(tmp.Path(), "cfg/registry.dat"));
    // The test does not create the cfg folder itself, so the write also depends on it being made.
    EXPECT_TRUE(store.Write(kKey, "X", "1", 1));
    SetConfigDirOverride("");
}

TEST(RegistryThreads, ConcurrentWritersLoseNothing)
{
    TempDir tmp;
    RegistryStore store(JoinPath(tmp.Path(), "registry.dat"));
    // The bases 0 and 100 with 20 steps give V0 to V19 and V100 to V119, so the threads never
    // share a name. A value can go missing only if one thread's save overwrites the other's.
    auto writer = [&](int base) {
        for (int i = 0; i < 20; ++i) {
            const int v = base + i;
            EXPECT_TRUE(store.Write(kKey, "V" + std::to_string(v), &v, sizeof v));
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 100);
    a.join();
    b.join();
    // The first and last name of each thread.
    for (int v : {0, 19, 100, 119}) {
        // -1 is never written, so a read that left it unchanged would be noticed.
        int got = -1;
        ASSERT_TRUE(store.Read(kKey, "V" + std::to_string(v), &got, sizeof got));
        EXPECT_EQ(got, v);
    }
}
