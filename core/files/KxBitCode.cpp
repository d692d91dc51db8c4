/*
 * Packs integers of up to 24 bits into a byte buffer, low bits first, and builds on that a file in
 * which every byte is stored as one N-bit field. Writing encodes into m_block, collects each
 * finished block of N bytes in m_raw and passes m_raw to CKxFile::Write when it is full; reading
 * goes the other way through FillBlock. Both directions share m_block, m_raw and the coder, so one
 * opening serves only one of them. The last bytes reach the file when Close or the destructor runs
 * FlushTail.
 */
#include "core/files/KxBitCode.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// kMask[n] has the n lowest bits set, for example kMask[9] = 0x1FF. The table ends at 24, so a
// width has to be range-checked before it is used as an index.
constexpr DWORD kMask[25] = {
    0x0,      0x1,      0x3,      0x7,      0xF,      0x1F,     0x3F,     0x7F,      0xFF,
    0x1FF,    0x3FF,    0x7FF,    0xFFF,    0x1FFF,   0x3FFF,   0x7FFF,   0xFFFF,    0x1FFFF,
    0x3FFFF,  0x7FFFF,  0xFFFFF,  0x1FFFFF, 0x3FFFFF, 0x7FFFFF, 0xFFFFFF,
};

} // namespace

// ---------------------------------------------------------------------------------------
// CKxBitCode

CKxBitCode::CKxBitCode() : m_pBuffer(nullptr), m_nByte(0), m_nBit(0), m_nSize(SIZE_MAX) {}

CKxBitCode::CKxBitCode(BYTE* buffer) : m_pBuffer(buffer), m_nByte(0), m_nBit(0), m_nSize(SIZE_MAX) {}

CKxBitCode::CKxBitCode(BYTE* buffer, size_t size) : m_pBuffer(buffer), m_nByte(0), m_nBit(0), m_nSize(size) {}

void CKxBitCode::SetBuffer(BYTE* buffer)
{
    SetBuffer(buffer, SIZE_MAX);
}

void CKxBitCode::SetBuffer(BYTE* buffer, size_t size)
{
    m_pBuffer = buffer;
    m_nSize = size;
    m_nByte = 0;
    m_nBit = 0;
}

// Builds the word by shifts, lowest byte first, so the stored format does not depend on the byte
// order of the machine. A 24-bit field starting at bit 7 uses 31 bits, so one word always covers a
// whole field.
DWORD CKxBitCode::LoadWord() const
{
    BYTE b[4] = {0, 0, 0, 0};
    size_t at = static_cast<size_t>(m_nByte);
    // With a size, only the bytes left are copied: size 10 at byte 8 copies two, and the upper
    // half of the word stays 0.
    if (m_nSize == SIZE_MAX)
        std::memcpy(b, m_pBuffer + at, 4);
    else if (at < m_nSize)
        std::memcpy(b, m_pBuffer + at, m_nSize - at < 4 ? m_nSize - at : 4);
    return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
           (static_cast<DWORD>(b[3]) << 24);
}

void CKxBitCode::StoreWord(DWORD w)
{
    BYTE b[4] = {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w >> 16),
                 static_cast<BYTE>(w >> 24)};
    size_t at = static_cast<size_t>(m_nByte);
    if (m_nSize == SIZE_MAX)
        std::memcpy(m_pBuffer + at, b, 4);
    else if (at < m_nSize)
        std::memcpy(m_pBuffer + at, b, m_nSize - at < 4 ? m_nSize - at : 4);
}

// Carries whole bytes over into m_nByte, so m_nBit stays in 0..7. From bit 6, a 9-bit field gives
// 15: one byte further, bit 7.
void CKxBitCode::Advance(int n)
{
    int bit = m_nBit + n;
    m_nByte += bit >> 3;
    m_nBit = static_cast<BYTE>(bit & 7);
}

int CKxBitCode::Encode24(DWORD value, int n)
{
    if (!m_pBuffer)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCode::Encode24", "m_pBuffer equal NULL");
        return 0;
    }
    if (n < 0 || n > 24)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCode::Encode24", "Bad field width %d", n);
        return 0;
    }
    DWORD w = LoadWord();
    // Keeps the bits already written below m_nBit, puts the field above them and zeroes the rest
    // of the word. Fields must therefore be written in ascending order; rewriting one in the
    // middle would wipe what follows it. At bit 1 the value 0x41 goes in as 0x82.
    w = (w & kMask[m_nBit]) | ((value & kMask[n]) << m_nBit);
    StoreWord(w);
    Advance(n);
    return m_nBit == 0 ? 1 : 0;
}

int CKxBitCode::Decode24(DWORD& value, int n)
{
    if (!m_pBuffer)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCode::Decode24", "m_pBuffer equal NULL");
        return 0;
    }
    if (n < 0 || n > 24)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCode::Decode24", "Bad field width %d", n);
        return 0;
    }
    // The shift drops the fields before the position, the mask those after it. On the error
    // returns above, value is left as the caller passed it.
    value = (LoadWord() >> m_nBit) & kMask[n];
    Advance(n);
    return m_nBit == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// CKxBitCodeFile

CKxBitCodeFile::CKxBitCodeFile(int bits)
    : m_block{}, m_nBits(9), m_nValuesLeft(0), m_bWriting(false), m_bReading(false), m_nRawPos(0), m_nRawEnd(0)
{
    // m_nBits already holds 9 here, so a refused width still leaves a usable one.
    SetBits(bits);
}

CKxBitCodeFile::CKxBitCodeFile(const char* path, UINT flags, int bits)
    : m_block{}, m_nBits(9), m_nValuesLeft(0), m_bWriting(false), m_bReading(false), m_nRawPos(0), m_nRawEnd(0)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxBitCodeFile::CKxBitCodeFile(LPCTSTR,UINT,INT)", "%s", "");
    SetBits(bits);
    CKxFileError error;
    if (!CKxFile::Open(path, flags, &error))
        throw CKxFileException(error.m_cause, error.m_strFileName);
}

CKxBitCodeFile::~CKxBitCodeFile()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxBitCodeFile::~CKxBitCodeFile", "%s", "");
    // The base destructor only closes the descriptor, so the held blocks have to go out here. The
    // result is lost at this point; a caller who needs it calls Close first.
    if (IsOpen())
        FlushTail();
}

// Besides the width this resets the whole coding state and drops anything buffered, even when the
// width is refused. Call it before the first Read or Write of an opening.
void CKxBitCodeFile::SetBits(int bits)
{
    if (bits < 1 || bits > 24)
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCodeFile::SetBits", "Bad field width %d", bits);
    else
        m_nBits = bits;
    m_nValuesLeft = 0;
    m_bWriting = false;
    m_bReading = false;
    m_nRawPos = 0;
    m_nRawEnd = 0;
    std::memset(m_block, 0, sizeof(m_block));
    m_coder.SetBuffer(m_block);
}

BOOL CKxBitCodeFile::Open(const char* path, UINT flags, CKxFileError* error)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxBitCodeFile::Open", "%s", "");
    // Must be this class's Close: CKxFile::Open would close the old descriptor without storing the
    // blocks still held for it.
    if (IsOpen())
        Close();
    if (!CKxFile::Open(path, flags, error))
        return FALSE;
    SetBits(m_nBits);
    return TRUE;
}

UINT CKxBitCodeFile::Read(void* buffer, UINT count)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxBitCodeFile::Read", "%s", "");
    if (!buffer || !IsOpen())
        return 0;
    if (m_bWriting)
    {
        // One direction per opening: the buffer holds bytes still to be written.
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCodeFile::Read", "Reading a file being written");
        return 0;
    }
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    // Growing m_raw in FillBlock can throw; the bytes delivered before that are still counted in
    // the result.
    try
    {
        while (done < count)
        {
            if (m_nValuesLeft <= 0)
            {
                // Past the bytes read the block must read as zeros (the coder reads 32-bit words).
                std::memset(m_block, 0, static_cast<size_t>(m_nBits) + 4);
                UINT got = FillBlock();
                if (got == 0)
                    break;
                // Only the fields that lie wholly in the bytes read are data; the rest of a
                // short last block is padding.
                int fields = static_cast<int>(got * 8 / static_cast<UINT>(m_nBits));
                // With N = 9 a full block gives 72 / 9 = 8 fields. A last block of 5 bytes gives
                // 40 / 9 = 4, and its remaining 4 bits are ignored.
                m_nValuesLeft = fields < 8 ? fields : 8;
                m_coder.SetBuffer(m_block);
                if (m_nValuesLeft == 0)
                    break;
            }
            DWORD v = 0;
            m_coder.Decode24(v, m_nBits);
            out[done++] = static_cast<BYTE>(v);
            // A block is always 8 fields, also for widths that align earlier (8, 12, 16...).
            --m_nValuesLeft;
        }
    }
    catch (...)
    {
        KxLogException(0, KX_ERROR, this, "CKxBitCodeFile::Read");
    }
    return done;
}

BOOL CKxBitCodeFile::Write(const void* buffer, UINT count)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxBitCodeFile::Write", "%s", "");
    if (!IsOpen() || (!buffer && count))
        return FALSE;
    if (m_bReading)
    {
        // The descriptor stands past the bytes read ahead: writing there would put the
        // blocks in the wrong place.
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCodeFile::Write", "Writing a file being read");
        return FALSE;
    }
    const auto* in = static_cast<const BYTE*>(buffer);
    // The first write of an opening sets up the batch buffer. It takes 4096 blocks, 36864 bytes
    // for N = 9.
    if (!m_bWriting)
    {
        m_coder.SetBuffer(m_block);
        m_raw.resize(static_cast<size_t>(m_nBits) * 4096);
        m_nRawPos = m_nRawEnd = 0;
        m_bWriting = true;
    }
    try
    {
        for (UINT i = 0; i < count; ++i)
        {
            // A width below 8 stores only the low N bits of each byte.
            m_coder.Encode24(in[i], m_nBits);
            // 8 fields always fill exactly N bytes; alignment alone is no block end.
            if (m_coder.GetByteIndex() == m_nBits)
            {
                if (m_nRawEnd + static_cast<size_t>(m_nBits) > m_raw.size() && !FlushRaw())
                {
                    m_coder.SetBuffer(m_block);
                    return FALSE;
                }
                std::memcpy(m_raw.data() + m_nRawEnd, m_block, static_cast<size_t>(m_nBits));
                m_nRawEnd += static_cast<size_t>(m_nBits);
                // The old block needs no clearing: the first Encode24 at bit 0 overwrites the
                // whole word, and each later one zeroes the bits ahead of it.
                m_coder.SetBuffer(m_block);
            }
        }
    }
    catch (...)
    {
        KxLogException(0, KX_ERROR, this, "CKxBitCodeFile::Write");
        return FALSE;
    }
    return TRUE;
}

int64_t CKxBitCodeFile::Seek(int64_t offset, int origin)
{
    const char* from = origin == begin ? "begin" : origin == current ? "current" : origin == end ? "end" : "unknown";
    // The stored position of what was delivered or written, not of the buffer.
    int64_t at = GetPosition();
    // While writing, batched bytes are not in the file yet and are added; while reading, bytes
    // read ahead are taken off. With 36864 bytes read and one 9-byte block used, the result is
    // 36864 - 36855 = 9.
    if (at >= 0)
        at = m_bWriting ? at + static_cast<int64_t>(m_nRawEnd) : at - static_cast<int64_t>(m_nRawEnd - m_nRawPos);
    CKxLogger::Log(0, KX_WARNING, this, "CKxBitCodeFile::Seek", "Offset %" PRId64 ", From %s, At %" PRId64, offset,
                   from, at);
    return at;
}

UINT CKxBitCodeFile::FillBlock()
{
    const size_t n = static_cast<size_t>(m_nBits);
    if (m_nRawPos >= m_nRawEnd)
    {
        // Whole multiples of N, so a block never straddles two fills.
        m_raw.resize(n * 4096);
        m_nRawPos = 0;
        m_nRawEnd = CKxFile::Read(m_raw.data(), static_cast<UINT>(m_raw.size()));
        // Set even when nothing arrived, so a Read at the end of the file also rules out writing
        // on this opening.
        m_bReading = true;
    }
    // CKxFile::Read stops short only at the end of the file or on an error, so only then can a
    // block be partial. A result of 0 tells Read to stop.
    size_t got = m_nRawEnd - m_nRawPos < n ? m_nRawEnd - m_nRawPos : n;
    std::memcpy(m_block, m_raw.data() + m_nRawPos, got);
    m_nRawPos += got;
    return static_cast<UINT>(got);
}

BOOL CKxBitCodeFile::FlushRaw()
{
    BOOL ok = TRUE;
    if (m_bWriting && m_nRawEnd > 0)
        ok = CKxFile::Write(m_raw.data(), static_cast<UINT>(m_nRawEnd));
    // The batch is given up after a failed write too, so a later flush does not send it again.
    m_nRawEnd = 0;
    return ok;
}

BOOL CKxBitCodeFile::FlushTail()
{
    BOOL ok = TRUE;
    if (m_bWriting)
    {
        // Whole blocks go first, because the partial block belongs behind them in the file.
        ok = FlushRaw();
        // Rounds up to whole bytes: three leftover bytes at N = 9 are 27 bits, which is byte 3,
        // bit 3, so 4 bytes are written.
        UINT bytes = static_cast<UINT>(m_coder.GetByteIndex() + (m_coder.GetBitOffset() ? 1 : 0));
        if (bytes > 0 && !CKxFile::Write(m_block, bytes))
            ok = FALSE;
        m_coder.SetBuffer(m_block);
    }
    m_bWriting = false;
    return ok;
}

BOOL CKxBitCodeFile::Close()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxBitCodeFile::Close", "%s", "");
    BOOL ok = TRUE;
    if (IsOpen() && !FlushTail())
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxBitCodeFile::Close", "Writing the last block of %s failed",
                       m_strFileName.c_str());
        ok = FALSE;
    }
    // The descriptor is closed even when the tail could not be stored.
    if (!CKxFile::Close())
        ok = FALSE;
    return ok;
}

void CKxBitCodeFile::SetFilePath(const char* path)
{
    CKxFile::SetFilePath(path);
}
