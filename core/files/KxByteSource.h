// Byte streams read or written in order. Archive readers read through a source, so
// they work the same over a plain file, a bit-packed file or bytes already in memory.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstring>

class CKxByteSource
{
public:
    virtual ~CKxByteSource() = default;
    // Delivers up to count bytes into buffer and returns how many it delivered;
    // fewer than asked only at the end of the data or after an error (logged).
    virtual UINT Read(void* buffer, UINT count) = 0;
};

class CKxByteSink
{
public:
    virtual ~CKxByteSink() = default;
    // Stores count bytes; FALSE (logged) when they could not all be stored.
    virtual BOOL Write(const void* buffer, UINT count) = 0;
};

// A source over bytes the caller keeps alive (a group-file member read into memory).
class CKxMemorySource : public CKxByteSource
{
public:
    CKxMemorySource(const void* data, size_t size)
        : m_pData(static_cast<const BYTE*>(data)), m_nSize(data ? size : 0)
    {
    }

    UINT Read(void* buffer, UINT count) override
    {
        size_t left = m_nSize - m_nPos;
        size_t n = count < left ? count : left;
        if (n > 0 && buffer)
        {
            std::memcpy(buffer, m_pData + m_nPos, n);
            m_nPos += n;
        }
        else
        {
            n = 0;
        }
        return static_cast<UINT>(n);
    }

    size_t GetPosition() const { return m_nPos; }
    size_t GetSize() const { return m_nSize; }

private:
    const BYTE* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};
