/*
 * Tests a coder that packs fields of 0 to 24 bits into a buffer, lowest bit first, and a file
 * class that stores each logical byte as one field of a fixed width. The coder tests work on plain
 * arrays. Most file tests write through Pack and compare either the raw stored bytes or what
 * Unpack decodes, which needs the same width. Eight fields of N bits fill a block of N bytes; a
 * shorter last block goes out on Close or in the destructor, so a file must be finished before its
 * bytes are looked at.
 */
#include "core/files/KxBitCode.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path)
{
    Bytes b;
    plat::ReadFile(path, b);
    return b;
}

// Writes the logical bytes through a bit-packed file opened for writing and returns the stored bytes.
Bytes Pack(const std::string& path, const Bytes& logical, int bits)
{
    CKxBitCodeFile f(bits);
    EXPECT_TRUE(f.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite));
    EXPECT_TRUE(f.Write(logical.data(), static_cast<UINT>(logical.size())));
    // Close has to come before ReadAll: the short last block stays in memory until then. Ten bytes
    // at 9 bits would otherwise lack the last 3 of their 12 stored bytes.
    EXPECT_TRUE(f.Close());
    return ReadAll(path);
}

// Asks by default for 1 MiB, far more than these files hold, and cuts the result to the count Read
// returned, so comparing it with the logical bytes checks the length as well.
Bytes Unpack(const std::string& path, int bits, UINT ask = 1 << 20)
{
    CKxBitCodeFile f(bits);
    EXPECT_TRUE(f.Open(path.c_str(), CKxFile::modeRead));
    Bytes out(ask);
    UINT got = f.Read(out.data(), ask);
    out.resize(got);
    return out;
}

class BitCodeFileTest : public ::testing::Test
{
protected:
    std::string P(const char* name) const { return plat::JoinPath(m_dir.Path(), name); }
    plat::TempDir m_dir;
};

} // namespace

TEST(BitCode, Encode24KeepsLowerBitsAndClearsTheRestOfTheWord)
{
    BYTE buf[8];
    std::memset(buf, 0xFF, sizeof buf);
    CKxBitCode c(buf);
    EXPECT_EQ(0, c.Encode24(0, 5)); // bits 0..4 cleared, position 5
    // The refill changes only the memory; the coder keeps its own position, 5. The nine ones
    // therefore go to bits 5..13 and the position becomes 14, which is byte 1, bit 6.
    std::memset(buf, 0xFF, sizeof buf);
    buf[0] = 0x1F; // bits below the position must survive
    EXPECT_EQ(0, c.Encode24(0x1FF, 9));
    DWORD w = buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<DWORD>(buf[3]) << 24);
    EXPECT_EQ(0x3FFFu, w); // bits 0..13 set, 14..31 cleared
    EXPECT_EQ(1, c.GetByteIndex());
    EXPECT_EQ(6, c.GetBitOffset());
}

// The running totals are 3, 8, 32, 33, 40, 57, 64, 64, 76, 84 and 88 bits, and Encode24 must
// return 1 just where the total is a multiple of 8. The field of width 0 leaves the total at 64
// and so gives 1 too.
TEST(BitCode, AlignmentResultAndRoundTripOfMixedWidths)
{
    struct Field { DWORD value; int bits; };
    const Field fields[] = {{0x5, 3}, {0x1F, 5}, {0xABCDEF, 24}, {0x1, 1}, {0x7F, 7}, {0x1FFFF, 17}, {0x3F, 7},
                            {0, 0}, {0xFFF, 12}, {0x5A, 8}, {0x3, 4}};
    BYTE buf[64] = {};
    CKxBitCode enc(buf);
    int bits = 0;
    for (const auto& f : fields)
    {
        bits += f.bits;
        // Ones are set above the field's width, so the encoder has to mask the value: 0x5 in 3
        // bits is passed as 0x7FD and must still decode as 0x5.
        EXPECT_EQ(bits % 8 == 0 ? 1 : 0, enc.Encode24(f.value | (0xFFu << f.bits), f.bits)) << f.bits;
    }
    CKxBitCode dec(buf);
    for (const auto& f : fields)
    {
        // No field has this start value, so a decoder that leaves v alone is noticed, even at
        // width 0 where the result must be 0.
        DWORD v = 0xDEAD;
        dec.Decode24(v, f.bits);
        EXPECT_EQ(f.value, v) << f.bits;
    }
}

TEST(BitCode, WithoutBufferOrWithBadWidthLogsAndTouchesNothing)
{
    CKxLogCapture log;
    CKxBitCode c;
    DWORD v = 7;
    EXPECT_EQ(0, c.Encode24(1, 9));
    EXPECT_EQ(0, c.Decode24(v, 9));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(1, log.Count("ERROR", "CKxBitCode::Encode24: m_pBuffer equal NULL"));
    EXPECT_EQ(1, log.Count("ERROR", "CKxBitCode::Decode24: m_pBuffer equal NULL"));
    BYTE buf[8] = {};
    c.SetBuffer(buf);
    // 24 is the widest field. A refused width must not move the position, or the fields after it
    // would be shifted.
    EXPECT_EQ(0, c.Encode24(1, 25));
    EXPECT_EQ(0, c.GetByteIndex());
    EXPECT_EQ(0, c.GetBitOffset());
}

TEST(BitCode, SizedBufferReadsZerosPastItsEndAndNeverWritesThere)
{
    BYTE buf[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22};
    CKxBitCode c(buf, 4); // the last two bytes are not the coder's
    DWORD v = 0;
    c.Decode24(v, 24);
    // This asks for bits 24..32 while the coder's buffer ends after bit 31: the eight ones of
    // buf[3] come out and the ninth bit reads as 0. Taking it from buf[4], 0x11, would give 0x1FF.
    c.Decode24(v, 9); // 8 bits inside, the rest past the end
    EXPECT_EQ(0xFFu, v);
    c.Decode24(v, 17);
    EXPECT_EQ(0u, v);
    CKxBitCode w(buf, 4);
    w.Encode24(0, 24);
    // Only the first 8 of these 24 ones have room, in buf[3]. The other 16 are dropped.
    w.Encode24(0xFFFFFF, 24);
    EXPECT_EQ(0xFF, buf[3]);
    EXPECT_EQ(0x11, buf[4]);
    EXPECT_EQ(0x22, buf[5]);
}

TEST_F(BitCodeFileTest, KnownStoredBytes)
{
    const Bytes logical = {1, 2, 3, 4, 5, 6, 7, 8};
    // Value k starts at bit 9 * (k - 1). So 2 starts at bit 9 and shows as 2 << 1 = 0x04 in byte
    // 1, while 7 starts at bit 54 and spreads over two bytes, 0xC0 and 0x01.
    EXPECT_EQ((Bytes{0x01, 0x04, 0x0C, 0x20, 0x50, 0xC0, 0xC0, 0x01, 0x04}), Pack(P("n9"), logical, 9));
    EXPECT_EQ(logical, Pack(P("n8"), logical, 8));
    // Below 8 bits only the low bits of each byte are kept: 8 values in N bytes.
    EXPECT_EQ((Bytes{0x21, 0x43, 0x65, 0x87}), Pack(P("n4"), {0xF1, 2, 3, 4, 5, 6, 7, 8}, 4));
}

TEST_F(BitCodeFileTest, TenBytesAtNineBitsCloseIntoTwelveAndReadBackAsTen)
{
    Bytes logical;
    for (int i = 0; i < 10; ++i)
        logical.push_back(static_cast<uint8_t>(0xF0 + i));
    // Eight fields take 9 bytes; the other two take 18 bits, rounded up to 3 bytes. The 6 spare
    // bits are too few for another field.
    EXPECT_EQ(12u, Pack(P("ten"), logical, 9).size());
    // The short last block yields its two fields only, nothing from the block before.
    EXPECT_EQ(logical, Unpack(P("ten"), 9));
}

TEST_F(BitCodeFileTest, TailIsWrittenByTheDestructorAndForAFileOpenedByTheConstructor)
{
    const Bytes logical = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 42};
    {
        // The scope ends without Close, so the destructor has to write the last three fields.
        CKxBitCodeFile f(9);
        ASSERT_TRUE(f.Open(P("dtor").c_str(), CKxFile::modeCreate | CKxFile::modeWrite));
        f.Write(logical.data(), static_cast<UINT>(logical.size()));
    }
    EXPECT_EQ(13u, ReadAll(P("dtor")).size()); // 9 + ceil(27 / 8)
    EXPECT_EQ(logical, Unpack(P("dtor"), 9));
    {
        CKxBitCodeFile f(P("ctor").c_str(), CKxFile::modeCreate | CKxFile::modeReadWrite, 9);
        f.Write(logical.data(), static_cast<UINT>(logical.size()));
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(logical, Unpack(P("ctor"), 9));
}

// From 8 bits up the padding, at most 7 bits, can't be taken for one more field, so the stored
// size alone gives the logical length back. At 9 bits 1003 bytes make 9027 bits, stored in 1129
// bytes.
TEST_F(BitCodeFileTest, RoundTripForEveryWidthFrom8To24)
{
    Bytes logical;
    for (int i = 0; i < 1003; ++i) // not a whole number of blocks
        logical.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    for (int n = 8; n <= 24; ++n)
    {
        const std::string path = P("rt");
        Bytes stored = Pack(path, logical, n);
        EXPECT_EQ((logical.size() * n + 7) / 8, stored.size()) << n;
        EXPECT_EQ(logical, Unpack(path, n)) << n;
    }
}

TEST_F(BitCodeFileTest, EighteenStoredBytesGiveSixteenThenEnd)
{
    Bytes stored(18, 0);
    ASSERT_TRUE(plat::WriteFileAtomic(P("s18"), stored));
    CKxBitCodeFile f(9);
    ASSERT_TRUE(f.Open(P("s18").c_str(), CKxFile::modeRead));
    BYTE buf[40];
    // Two blocks of 9 bytes hold 16 fields. A count below the 40 asked for is no error; the 0 of
    // the next call marks the end.
    EXPECT_EQ(16u, f.Read(buf, 40));
    EXPECT_EQ(0u, f.Read(buf, 40));
}

TEST_F(BitCodeFileTest, ReadsInSmallPiecesAcrossBlocks)
{
    Bytes logical;
    for (int i = 0; i < 100; ++i)
        logical.push_back(static_cast<uint8_t>(i));
    Pack(P("pieces"), logical, 9);
    CKxBitCodeFile f(9);
    ASSERT_TRUE(f.Open(P("pieces").c_str(), CKxFile::modeRead));
    Bytes out;
    BYTE buf[3];
    UINT got;
    // Pieces of 3 don't divide a block of 8: the third read takes logical bytes 6, 7 and 8 from
    // two blocks. The 100 bytes end with a read of 1 and then one of 0.
    while ((got = f.Read(buf, 3)) > 0)
        out.insert(out.end(), buf, buf + got);
    EXPECT_EQ(logical, out);
}

TEST_F(BitCodeFileTest, SeekOnlyReports)
{
    Pack(P("seek"), Bytes(16, 0x55), 9); // 18 stored bytes
    CKxBitCodeFile f(9);
    ASSERT_TRUE(f.Open(P("seek").c_str(), CKxFile::modeRead));
    BYTE buf[16];
    ASSERT_EQ(16u, f.Read(buf, 16));
    CKxLogCapture log;
    // The position counts stored bytes, 18, not the 16 logical bytes read, and Seek returns it
    // without moving there or back.
    EXPECT_EQ(18, f.Seek(0, CKxFile::begin));
    EXPECT_EQ(18, f.GetPosition());
    EXPECT_EQ(1, log.Count("WARNING", "CKxBitCodeFile::Seek: Offset 0, From begin, At 18\r\n"));
    f.Seek(-3, 7);
    EXPECT_EQ(1, log.Count("Offset -3, From unknown, At 18"));
}

TEST_F(BitCodeFileTest, OpenFailures)
{
    CKxBitCodeFile f(9);
    CKxFileError err;
    EXPECT_FALSE(f.Open(P("missing").c_str(), CKxFile::modeRead, &err));
    EXPECT_EQ(ENOENT, err.m_cause);
    EXPECT_EQ(P("missing"), err.m_strFileName);
    BYTE b;
    EXPECT_EQ(0u, f.Read(&b, 1));
    EXPECT_FALSE(f.Write(&b, 1));
    // A constructor has no result to return, so the failure that Open reports with FALSE and err
    // arrives here as an exception.
    EXPECT_THROW(CKxBitCodeFile(P("missing").c_str(), CKxFile::modeRead, 9), CKxFileException);
}

TEST_F(BitCodeFileTest, ReadsThroughTheByteSourceInterface)
{
    const Bytes logical = {'S', 'e', 't', 'u', 'p', 0, 1, 2, 3};
    Pack(P("src"), logical, 9);
    CKxBitCodeFile f(9);
    ASSERT_TRUE(f.Open(P("src").c_str(), CKxFile::modeRead));
    CKxByteSource& src = f;
    Bytes out(20);
    out.resize(src.Read(out.data(), 20));
    EXPECT_EQ(logical, out);

    CKxMemorySource mem(logical.data(), logical.size());
    Bytes m(4);
    EXPECT_EQ(4u, mem.Read(m.data(), 4));
    // Only 5 of the 9 bytes are left, so a request for 20 is cut to them.
    EXPECT_EQ(5u, mem.Read(out.data(), 20));
    EXPECT_EQ(0u, mem.Read(out.data(), 20));
}

TEST_F(BitCodeFileTest, AFailedTailWriteIsReportedByClose)
{
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the class can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit r = old;
    r.rlim_cur = 9; // one block fits, the tail does not
    CKxBitCodeFile f(9);
    ASSERT_TRUE(f.Open(P("full").c_str(), CKxFile::modeCreate | CKxFile::modeWrite));
    const Bytes logical(10, 0x77);
    // The limit holds for the whole process, so it is lowered only after Open and restored right
    // after Close.
    setrlimit(RLIMIT_FSIZE, &r);
    EXPECT_TRUE(f.Write(logical.data(), 10)); // still in memory
    CKxLogCapture log;
    EXPECT_FALSE(f.Close());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(1, log.Count("ERROR", "CKxBitCodeFile::Close: Writing the last block of"));
}

TEST_F(BitCodeFileTest, OneDirectionPerOpening)
{
    // Mixing directions on one opening would put blocks where the read-ahead left the
    // descriptor: both are refused and the file stays as it was.
    const Bytes logical = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes stored = Pack(P("mixed"), logical, 9);
    {
        CKxBitCodeFile f(9);
        ASSERT_TRUE(f.Open(P("mixed").c_str(), CKxFile::modeReadWrite));
        Bytes two(2);
        ASSERT_EQ(2u, f.Read(two.data(), 2));
        CKxLogCapture log;
        EXPECT_FALSE(f.Write(logical.data(), 3));
        EXPECT_EQ(1, log.Count("ERROR", "CKxBitCodeFile::Write: Writing a file being read"));
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(stored, ReadAll(P("mixed")));
    {
        CKxBitCodeFile f(9);
        ASSERT_TRUE(f.Open(P("mixed").c_str(), CKxFile::modeReadWrite));
        ASSERT_TRUE(f.Write(logical.data(), 3));
        Bytes two(2);
        CKxLogCapture log;
        // A refused Read returns 0 bytes, the same as at the end of a file; the log line is what
        // tells the two apart.
        EXPECT_EQ(0u, f.Read(two.data(), 2));
        EXPECT_EQ(1, log.Count("ERROR", "CKxBitCodeFile::Read: Reading a file being written"));
    }
}
