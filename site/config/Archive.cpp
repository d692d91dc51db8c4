/*
 * Turns setup records into little-endian bytes and back. Loading funnels every read through Take,
 * which checks the bytes left and moves the position; storing funnels writes down to appends on
 * the caller's vector. The position also sets how much memory loaded objects may use, so Charge
 * depends on what has been read before it. Failures leave as CKxArchiveException, and the archive
 * isn't rewound.
 */
#include "site/config/Archive.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

const char* CKxArchiveException::what() const noexcept
{
    switch (m_code) {
    case KX_ARCHIVE_END_OF_FILE: return "premature end of the setup file";
    case KX_ARCHIVE_BAD_COUNT: return "count larger than the data";
    case KX_ARCHIVE_BAD_CLASS: return "object of an unknown class";
    case KX_ARCHIVE_TOO_LARGE: return "objects too large for the setup data";
    default: return "damaged setup data";
    }
}

CKxArchive::CKxArchive(const BYTE* data, size_t size, std::string filePath)
    : m_pData(data), m_nSize(data ? size : 0), m_strFilePath(std::move(filePath))
{
}

CKxArchive::CKxArchive(std::vector<BYTE>& out, std::string filePath) : m_pOut(&out), m_strFilePath(std::move(filePath))
{
}

const BYTE* CKxArchive::Take(size_t count)
{
    // m_nPos never passes m_nSize, so the subtraction can't wrap, whereas m_nPos + count could for
    // a huge count.
    if (IsStoring() || count > m_nSize - m_nPos)
        throw CKxArchiveException(KX_ARCHIVE_END_OF_FILE);
    const BYTE* p = m_pData + m_nPos;
    m_nPos += count;
    return p;
}

BYTE CKxArchive::ReadByte() { return *Take(1); }

WORD CKxArchive::ReadWord()
{
    const BYTE* p = Take(2);
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

DWORD CKxArchive::ReadDword() { return LoadLe32(Take(4)); }

double CKxArchive::ReadDouble()
{
    const BYTE* p = Take(8);
    uint64_t bits = 0;
    // Starts at the highest byte, so p[0] ends up lowest whatever the host's byte order.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string CKxArchive::ReadString()
{
    size_t length = ReadByte();
    if (length == 0xFF) {
        length = ReadWord();
        if (length == 0xFFFF)
            length = ReadDword();
    }
    // Checked before Take so that a bad length reports KX_ARCHIVE_BAD_COUNT, not an end of file.
    if (length > GetRemaining())
        throw CKxArchiveException(KX_ARCHIVE_BAD_COUNT);
    const BYTE* p = Take(length);
    // Charged after Take, when the text's own bytes have already raised the allowance.
    if (length >= sizeof(std::string)) // past the string's own inline room
        Charge(length + 1);
    return std::string(reinterpret_cast<const char*>(p), length);
}

void CKxArchive::ReadBytes(void* buffer, size_t count)
{
    const BYTE* p = Take(count);
    // An empty read may come with a null buffer, which memcpy doesn't allow even for zero bytes.
    if (count)
        std::memcpy(buffer, p, count);
}

void CKxArchive::Skip(size_t count) { Take(count); }

size_t CKxArchive::ReadCount(size_t minItemBytes)
{
    const size_t count = ReadDword();
    if (minItemBytes == 0)
        minItemBytes = 1;
    // Dividing avoids overflow in count * minItemBytes; with 10 bytes left and 4-byte items, at
    // most 2 pass.
    if (count > GetRemaining() / minItemBytes)
        throw CKxArchiveException(KX_ARCHIVE_BAD_COUNT);
    return count;
}

void CKxArchive::WriteByte(BYTE v) { m_pOut->push_back(v); }

void CKxArchive::WriteWord(WORD v)
{
    WriteByte(static_cast<BYTE>(v));
    WriteByte(static_cast<BYTE>(v >> 8));
}

void CKxArchive::WriteDword(DWORD v)
{
    for (int i = 0; i < 4; ++i)
        WriteByte(static_cast<BYTE>(v >> (8 * i)));
}

void CKxArchive::WriteDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        WriteByte(static_cast<BYTE>(bits >> (8 * i)));
}

void CKxArchive::WriteString(const std::string& s)
{
    const size_t n = s.size();
    // 0xFF marks a longer length, so 255 itself takes the word form: 300 is written FF 2C 01.
    if (n < 0xFF) {
        WriteByte(static_cast<BYTE>(n));
    } else if (n < 0xFFFF) {
        WriteByte(0xFF);
        WriteWord(static_cast<WORD>(n));
    } else {
        WriteByte(0xFF);
        WriteWord(0xFFFF);
        WriteDword(static_cast<DWORD>(n));
    }
    WriteBytes(s.data(), n);
}

void CKxArchive::WriteBytes(const void* buffer, size_t count)
{
    const auto* p = static_cast<const BYTE*>(buffer);
    m_pOut->insert(m_pOut->end(), p, p + count);
}

void CKxArchive::Charge(size_t bytes)
{
    if (IsStoring())
        return;
    m_nCharged += bytes;
    // After 100 bytes read the limit is 2 * 100 + 4194304 = 4194504 bytes.
    if (m_nCharged > GetAllowance()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxArchive::Charge", "Objects of %zu bytes from %zu of %zu bytes of data",
                       m_nCharged, m_nPos, m_nSize);
        throw CKxArchiveException(KX_ARCHIVE_TOO_LARGE);
    }
}

size_t CKxArchive::IoCount(size_t current, size_t minItemBytes)
{
    if (IsStoring()) {
        WriteDword(static_cast<DWORD>(current));
        return current;
    }
    return ReadCount(minItemBytes);
}
