// One message on the device-object tree: two node IDs and an owned heap block whose
// byte 0 is the message code.
#pragma once

#include "platform/WinTypes.h"

#include <cstdarg>

// Code 129 in every family: {int code; char text[260]}.
enum : int { EVT_COMMAND_ERROR = 129 };
inline constexpr int KX_EVT_ERROR_TEXT = 260;
inline constexpr int KX_EVT_ERROR_ARGS = 4 + KX_EVT_ERROR_TEXT; // 264
inline constexpr int KX_EVT_ERROR_SIZE = 1 + KX_EVT_ERROR_ARGS;  // 265

class CKxNetMessage
{
public:
    CKxNetMessage() = default;
    CKxNetMessage(const CKxNetMessage& other);
    CKxNetMessage(CKxNetMessage&& other) noexcept;
    ~CKxNetMessage();
    // A source without a block clears the target's block and size.
    CKxNetMessage& operator=(const CKxNetMessage& other);
    CKxNetMessage& operator=(CKxNetMessage&& other) noexcept;

    int GetDestination() const { return m_nDestination; }
    int GetSource() const { return m_nSource; }
    void SetDestination(int id) { m_nDestination = id; }
    void SetSource(int id) { m_nSource = id; }

    BYTE* GetData() { return m_pData; }
    const BYTE* GetData() const { return m_pData; }
    int GetSize() const { return m_nSize; }
    // Byte 0 of the block, -1 without a block.
    int GetCode() const { return (m_pData && m_nSize > 0) ? m_pData[0] : -1; }
    bool HasData() const { return m_pData != nullptr && m_nSize > 0; }

    // Null block or size <= 0: 0, nothing changed. copy 1: own copy (0 and no block on
    // allocation failure). copy 0: the caller's malloc block is adopted.
    int SetData(BYTE* data, int size, int copy);
    // Resizes the own block; on failure no block, size 0, result 0.
    int SetSize(int size);
    // Frees the block.
    void Clear();

    // copy 1: block of length + 1 bytes, code then args. copy 0: the caller's malloc
    // block (args already at offset 1) is adopted, size = length (code byte counted by
    // the caller), byte 0 set to code.
    int Build(int code, const void* args, int length, int copy = 1);
    // Copies length bytes from offset 1; 0 when dest is null, no block, or size < length + 1.
    int GetArgs(void* dest, int length) const;
    // Code 129 {code, text}: size 265, text cut to at most 259 characters, terminated.
    int BuildEvtError(int errorCode, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    int BuildEvtErrorF(int errorCode, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Reads a 129 block back; 0 when the message is not a well-formed 129.
    int GetEvtError(int* errorCode, char* text, int textSize) const;

protected:
    int m_nDestination = 0;
    int m_nSource = 0;
    BYTE* m_pData = nullptr; // malloc heap
    int m_nSize = 0;
};
