/*
 * Holds two node IDs and one malloc block that the message alone owns and frees. Copies duplicate
 * the block; moves hand it over and leave the source without one. SetData and Build either copy
 * the caller's bytes or adopt the caller's malloc block. In both, rejected arguments leave the
 * message as it was, while a failed allocation empties it. The error event is built on top of
 * Build and read back from the same fixed layout.
 */
#include "core/net/KxNetMessage.h"

#include "core/base/KxLogger.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

KX_BUILD_STAMP();

CKxNetMessage::CKxNetMessage(const CKxNetMessage& other)
    : m_nDestination(other.m_nDestination), m_nSource(other.m_nSource)
{
    // m_pData is still null from its default initializer, so SetData has nothing old to free. If
    // the allocation fails, the copy has the IDs but no block.
    if (other.m_pData && other.m_nSize > 0)
        SetData(other.m_pData, other.m_nSize, 1);
}

CKxNetMessage::CKxNetMessage(CKxNetMessage&& other) noexcept
    : m_nDestination(other.m_nDestination), m_nSource(other.m_nSource), m_pData(other.m_pData),
      m_nSize(other.m_nSize)
{
    other.m_pData = nullptr;
    other.m_nSize = 0;
}

CKxNetMessage::~CKxNetMessage() { std::free(m_pData); }

CKxNetMessage& CKxNetMessage::operator=(const CKxNetMessage& other)
{
    if (this == &other)
        return *this;
    m_nDestination = other.m_nDestination;
    m_nSource = other.m_nSource;
    // A message without a block must not keep an old block: a reader would take the
    // previous message's arguments for this one's.
    if (other.m_pData && other.m_nSize > 0)
        SetData(other.m_pData, other.m_nSize, 1);
    else
        Clear();
    return *this;
}

CKxNetMessage& CKxNetMessage::operator=(CKxNetMessage&& other) noexcept
{
    // Without this test a self-move would free the block and end up empty.
    if (this == &other)
        return *this;
    std::free(m_pData);
    m_nDestination = other.m_nDestination;
    m_nSource = other.m_nSource;
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    other.m_pData = nullptr;
    other.m_nSize = 0;
    return *this;
}

void CKxNetMessage::Clear()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

int CKxNetMessage::SetSize(int size)
{
    if (size <= 0) {
        Clear();
        return 0;
    }
    // realloc keeps the old bytes up to the smaller size and leaves added ones uninitialised. On
    // failure the old block still exists, so the result goes to p first and Clear can free it.
    void* p = std::realloc(m_pData, static_cast<size_t>(size));
    if (!p) {
        Clear();
        return 0;
    }
    m_pData = static_cast<BYTE*>(p);
    m_nSize = size;
    return 1;
}

int CKxNetMessage::SetData(BYTE* data, int size, int copy)
{
    if (!data || size <= 0)
        return 0;
    if (!copy) {
        // Handing the message its own block again only changes the size; freeing it here would
        // leave m_pData dangling.
        if (data != m_pData)
            std::free(m_pData);
        m_pData = data;
        m_nSize = size;
        return 1;
    }
    // A fresh block first: the source may lie inside the old one.
    BYTE* block = static_cast<BYTE*>(std::malloc(static_cast<size_t>(size)));
    if (!block) {
        Clear();
        return 0;
    }
    std::memcpy(block, data, static_cast<size_t>(size));
    std::free(m_pData);
    m_pData = block;
    m_nSize = size;
    return 1;
}

int CKxNetMessage::Build(int code, const void* args, int length, int copy)
{
    if (length < 0)
        return 0;
    if (!copy) {
        // The caller's block already holds the arguments at offset 1 and counts the code byte.
        BYTE* block = static_cast<BYTE*>(const_cast<void*>(args));
        if (!block || length <= 0)
            return 0;
        if (block != m_pData)
            std::free(m_pData);
        m_pData = block;
        m_nSize = length;
        m_pData[0] = static_cast<BYTE>(code);
        return 1;
    }
    // INT_MAX is refused because the stored size is length + 1, which would overflow an int.
    if ((length > 0 && !args) || length == INT_MAX)
        return 0;
    BYTE* block = static_cast<BYTE*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!block) {
        Clear();
        return 0;
    }
    block[0] = static_cast<BYTE>(code);
    if (length > 0)
        std::memcpy(block + 1, args, static_cast<size_t>(length));
    // Freed only after the copy, so args may point into the old block.
    std::free(m_pData);
    m_pData = block;
    m_nSize = length + 1;
    return 1;
}

int CKxNetMessage::GetArgs(void* dest, int length) const
{
    // The code byte is not an argument: a block of 265 bytes yields at most 264.
    if (!dest || !m_pData || length < 0 || length > m_nSize - 1)
        return 0;
    if (length > 0)
        std::memcpy(dest, m_pData + 1, static_cast<size_t>(length));
    return 1;
}

int CKxNetMessage::BuildEvtError(int errorCode, const char* format, va_list args)
{
    // Zeroed so that a null format gives an empty text and no stray stack bytes go out after a
    // short one.
    BYTE block[KX_EVT_ERROR_ARGS] = {};
    std::memcpy(block, &errorCode, 4);
    char* text = reinterpret_cast<char*>(block + 4);
    if (format) {
        // vsnprintf keeps at most 259 characters and the terminator.
        std::vsnprintf(text, KX_EVT_ERROR_TEXT, format, args);
    }
    text[KX_EVT_ERROR_TEXT - 1] = 0;
    return Build(EVT_COMMAND_ERROR, block, KX_EVT_ERROR_ARGS, 1);
}

int CKxNetMessage::BuildEvtErrorF(int errorCode, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = BuildEvtError(errorCode, format, ap);
    va_end(ap);
    return r;
}

int CKxNetMessage::GetEvtError(int* errorCode, char* text, int textSize) const
{
    // GetCode gives -1 without a block, so m_pData is valid below this test.
    if (GetCode() != EVT_COMMAND_ERROR || m_nSize < KX_EVT_ERROR_SIZE)
        return 0;
    if (errorCode)
        std::memcpy(errorCode, m_pData + 1, 4);
    if (text && textSize > 0) {
        const char* src = reinterpret_cast<const char*>(m_pData + 5);
        // The cap keeps the scan inside the block even when the text has no terminator: offset 5
        // plus 259 ends at 264.
        const size_t n = strnlen(src, KX_EVT_ERROR_TEXT - 1);
        // Cut to the caller's buffer with room for the terminator: 30 characters into textSize 10
        // copies 9 and sets text[9].
        const size_t k = n < static_cast<size_t>(textSize - 1) ? n : static_cast<size_t>(textSize - 1);
        std::memcpy(text, src, k);
        text[k] = 0;
    }
    return 1;
}
