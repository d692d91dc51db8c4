// Little-endian record stream of the setup file, loading from bytes in memory or
// storing into a byte vector. Every read is checked against the bytes really left;
// a read past the end or a count the data cannot hold throws CKxArchiveException.
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// Our own codes for "Exception 0x%08X".
enum : DWORD {
    KX_ARCHIVE_END_OF_FILE = 0xE0A10001, // the data ended inside a record
    KX_ARCHIVE_BAD_COUNT = 0xE0A10002,   // a count or length larger than the bytes left
    KX_ARCHIVE_BAD_CLASS = 0xE0A10003,   // an object of a type code without a class
    KX_ARCHIVE_BAD_VALUE = 0xE0A10004,   // a value outside its range
    KX_ARCHIVE_TOO_LARGE = 0xE0A10005,   // objects taking far more memory than the data's size
};

// A little-endian 32-bit value at p (4 bytes).
inline DWORD LoadLe32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

class CKxArchiveException : public std::exception
{
public:
    explicit CKxArchiveException(DWORD code) : m_code(code) {}
    const char* what() const noexcept override;
    DWORD GetCode() const { return m_code; }

private:
    DWORD m_code;
};

class CKxArchive
{
public:
    // Loading: the bytes stay the caller's and must outlive the archive.
    CKxArchive(const BYTE* data, size_t size, std::string filePath = {});
    // Storing: appends to out.
    explicit CKxArchive(std::vector<BYTE>& out, std::string filePath = {});
    CKxArchive(const CKxArchive&) = delete;
    CKxArchive& operator=(const CKxArchive&) = delete;

    bool IsLoading() const { return m_pOut == nullptr; }
    bool IsStoring() const { return m_pOut != nullptr; }
    const std::string& GetFilePath() const { return m_strFilePath; }
    size_t GetPosition() const { return m_nPos; }
    size_t GetRemaining() const { return m_nSize - m_nPos; }

    BYTE ReadByte();
    WORD ReadWord();
    DWORD ReadDword();
    int32_t ReadLong() { return static_cast<int32_t>(ReadDword()); }
    double ReadDouble();
    std::string ReadString();
    void ReadBytes(void* buffer, size_t count);
    void Skip(size_t count);
    // A count of items of at least minItemBytes each, refused when the bytes left cannot
    // hold that many.
    size_t ReadCount(size_t minItemBytes);

    void WriteByte(BYTE v);
    void WriteWord(WORD v);
    void WriteDword(DWORD v);
    void WriteLong(int32_t v) { WriteDword(static_cast<DWORD>(v)); }
    void WriteDouble(double v);
    void WriteString(const std::string& s);
    void WriteBytes(const void* buffer, size_t count);

    // Reads or writes by the archive's direction, so that each record's field order is
    // written down once.
    void Io(BYTE& v) { IsLoading() ? void(v = ReadByte()) : WriteByte(v); }
    void Io(WORD& v) { IsLoading() ? void(v = ReadWord()) : WriteWord(v); }
    void Io(DWORD& v) { IsLoading() ? void(v = ReadDword()) : WriteDword(v); }
    void Io(int32_t& v) { IsLoading() ? void(v = ReadLong()) : WriteLong(v); }
    void Io(double& v) { IsLoading() ? void(v = ReadDouble()) : WriteDouble(v); }
    void Io(std::string& v) { IsLoading() ? void(v = ReadString()) : WriteString(v); }
    template <size_t N, class T>
    void Io(T (&array)[N])
    {
        for (T& v : array)
            Io(v);
    }
    // Storing writes current; loading returns the checked count read.
    size_t IoCount(size_t current, size_t minItemBytes);

    // Memory that loading builds from the data: a few bytes of file can make an object
    // many times their size (an empty text is one byte, its string 32), so what is built
    // is charged here against the bytes read so far. Each byte read pays for
    // kBuiltPerByte bytes of objects, and kSlackBytes covers lists reserved before their
    // items are read. A site's objects take about one and a half bytes per byte read, so
    // an honest file of any site's size loads whole, while a damaged count that makes
    // small records into large objects runs out of allowance soon after its first items.
    static constexpr size_t kBuiltPerByte = 2;
    static constexpr size_t kSlackBytes = size_t{4} << 20;
    void Charge(size_t bytes);
    bool CanCharge(size_t bytes) const { return IsStoring() || bytes <= GetAllowance() - m_nCharged; }
    // What the bytes read so far may build.
    size_t GetAllowance() const { return kBuiltPerByte * m_nPos + kSlackBytes; }
    size_t GetCharged() const { return m_nCharged; }

    // A counted list (count from IoCount, so count x sizeof(T) cannot wrap): loading reads
    // the items one at a time into a list charged before it grows; storing writes each.
    template <class T, class Each>
    void IoItems(std::vector<T>& items, size_t count, Each each)
    {
        if (IsStoring()) {
            for (T& item : items)
                each(item);
            return;
        }
        items.clear();
        items.shrink_to_fit();
        // Room for all at once when the allowance covers it, else growth as items arrive.
        if (count > 0 && CanCharge(count * sizeof(T))) {
            Charge(count * sizeof(T));
            items.reserve(count);
        }
        for (size_t i = 0; i < count; ++i) {
            if (items.size() == items.capacity()) {
                // The old room is held until the items have moved into the new one.
                const size_t old = items.capacity();
                const size_t grown = std::min(count, std::max<size_t>(8, 2 * old));
                Charge(grown * sizeof(T));
                items.reserve(grown);
                Release(old * sizeof(T));
            }
            items.emplace_back();
            each(items.back());
        }
    }

private:
    const BYTE* Take(size_t count);
    void Release(size_t bytes) { m_nCharged -= std::min(bytes, m_nCharged); }

    const BYTE* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nPos = 0;
    std::vector<BYTE>* m_pOut = nullptr;
    std::string m_strFilePath;
    size_t m_nCharged = 0;
};
