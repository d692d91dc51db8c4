/*
 * Tests the store of supervisor names and password hashes, from setting and checking passwords to
 * reading the file back. Most tests write through one store and, where persistence matters, load
 * the same file into a second one. Each store is switched to the cheapest hashing cost and a
 * counted delay, so the suite neither works hard nor waits. The rest covers what the file may
 * contain: its mode, the hash costs accepted and damaged lines.
 */
#include "console/shell/Supervisor.h"

#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

KX_BUILD_STAMP();

namespace {

struct Fixture
{
    // The order of these members matters: the path is built from the directory and the store from
    // the path.
    plat::TempDir dir;
    std::string path = plat::JoinPath(dir.Path(), kSupervisorFileName);
    int delays = 0;
    CSupervisorStore store{path};
    Fixture() { Cheap(store); }
    // Needed for each store object, as the settings are not kept in the file. The callback
    // captures this fixture, which must outlive the store.
    void Cheap(CSupervisorStore& s)
    {
        s.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        s.SetFailureDelay([this] { ++delays; });
    }
    std::string File() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST(Supervisor, RightPasswordAcceptedWrongRefusedWithADelay)
{
    CKxLogCapture log(4);
    Fixture f;
    EXPECT_TRUE(f.store.IsEmpty());
    ASSERT_TRUE(f.store.Set("chief", "s3cret pass"));

    CSupervisorStore again(f.path);
    f.Cheap(again);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetCount(), 1);
    struct Case
    {
        const char* name;
        const char* password;
        int result;
    };
    const Case cases[] = {
        {"chief", "s3cret pass", 1}, {"chief", "S3cret pass", 0}, {"Chief", "s3cret pass", 0},
        {"chief", "", 0},            {"other", "s3cret pass", 0}, {"chief", "s3cret pas", 0},
    };
    int refused = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(again.Check(c.name, c.password), c.result) << c.name << "/" << c.password;
        refused += c.result == 0;
    }
    // Five of the six cases are refused, and each brings one delay, also for an unknown name or an
    // empty password, so the delay does not tell which part was wrong.
    EXPECT_EQ(f.delays, refused);
    // No password typed reaches the log. Each holds a space, which no random part of a
    // path can, so a line never holds one by chance.
    for (const std::string& line : log.Lines())
        for (const Case& c : cases)
            if (*c.password) {
                EXPECT_EQ(line.find(c.password), std::string::npos) << line;
            }
    EXPECT_TRUE(log.Has("supervisor \"chief\" accepted"));
}

TEST(Supervisor, FileIsPrivateAndHoldsNoPassword)
{
    CKxLogCapture::Silence();
    Fixture f;
    ASSERT_TRUE(f.store.Set("chief", "s3cret pass"));
    struct stat st{};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = f.File();
    // The whole password: its space is in no base64 salt or hash, which a part of it could be.
    EXPECT_EQ(text.find("s3cret pass"), std::string::npos);
    EXPECT_NE(text.find("chief\t$argon2id$"), std::string::npos);
}

TEST(Supervisor, ReplacingAPasswordAndBadNames)
{
    CKxLogCapture::Silence();
    Fixture f;
    ASSERT_TRUE(f.store.Set("chief", "one"));
    ASSERT_TRUE(f.store.Set("chief", "two"));
    EXPECT_EQ(f.store.GetCount(), 1);
    EXPECT_EQ(f.store.Check("chief", "one"), 0);
    EXPECT_EQ(f.store.Check("chief", "two"), 1);
    // Names have 1 to 31 characters. A tab separates name from hash and a newline ends the entry,
    // so either inside a name would break the file's format.
    for (const std::string& bad : {std::string(), std::string(32, 'a'), std::string("a\tb"), std::string("a\nb")})
        EXPECT_FALSE(f.store.Set(bad, "x"));
    EXPECT_TRUE(f.store.Set(std::string(31, 'a'), "x"));
}

TEST(Supervisor, HashesOfUnboundedCostAreRefused)
{
    struct Case
    {
        const char* hash;
        bool ok;
    };
    // Checking a password spends the memory (m, in KiB) and passes (t) written in the hash itself,
    // so a stored line could demand about 4 TiB or millions of passes unless bounded beforehand.
    const Case cases[] = {
        {"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo", true},
        {"$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", true},
        {"$argon2id$v=19$m=4294967295,t=2,p=1$c2FsdA$aGFzaA", false},
        {"$argon2id$v=19$m=65536,t=4000000,p=1$c2FsdA$aGFzaA", false},
        {"$argon2id$v=19$m=65536,t=2,p=8$c2FsdA$aGFzaA", false},
        {"$argon2i$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", false},
        {"$argon2id$v=19$m=,t=2,p=1$", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSupervisorStore::IsAcceptableHash(c.hash), c.ok) << c.hash;
}

TEST(Supervisor, DamagedFileLinesAreSkipped)
{
    CKxLogCapture log(0);
    Fixture f;
    ASSERT_TRUE(f.store.Set("chief", "pw"));
    {
        std::ofstream out(f.path, std::ios::app);
        // Three faults, one per line: no separator, an empty name and a name of 40 characters.
        // Each is logged and skipped while the entry before them stays usable.
        out << "no tab here\n\t$argon2id$x\n" << std::string(40, 'n') << "\thash\n";
    }
    CSupervisorStore again(f.path);
    f.Cheap(again);
    EXPECT_TRUE(again.Load());
    EXPECT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again.Check("chief", "pw"), 1);
    EXPECT_EQ(log.Count("damaged entry skipped"), 3);

    // Replaces the whole file, its first line included. That fails the load as a whole, and the
    // entry loaded earlier is dropped too.
    std::ofstream(f.path) << "something else\nchief\thash\n";
    EXPECT_FALSE(again.Load());
    EXPECT_TRUE(again.IsEmpty());
}
