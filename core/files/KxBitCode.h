// Fields of 1 to 24 bits packed least significant bit first, and a file whose every
// byte is stored as one N-bit field (the setup file uses N = 9).
#pragma once

#include "core/files/KxFile.h"

#include <cstddef>
#include <vector>

class CKxBitCode
{
public:
    CKxBitCode();
    explicit CKxBitCode(BYTE* buffer);
    // With a size, the word accesses never reach past buffer + size: bytes past it read
    // as 0 and writes to them are dropped. Without one, the buffer must hold 3 bytes
    // beyond the last byte used.
    CKxBitCode(BYTE* buffer, size_t size);

    void SetBuffer(BYTE* buffer);
    void SetBuffer(BYTE* buffer, size_t size);

    // Writes the low n bits (0 to 24) of value at the position and clears the bits above
    // it up to the end of the 32-bit word; returns 1 when the position is byte-aligned
    // afterwards, else 0. Without a buffer, or with n outside 0..24, logs and returns 0.
    int Encode24(DWORD value, int n);
    // Reads n bits (0 to 24) into value; same result as Encode24.
    int Decode24(DWORD& value, int n);

    BYTE* GetBuffer() const { return m_pBuffer; }
    int GetByteIndex() const { return m_nByte; }
    int GetBitOffset() const { return m_nBit; }

private:
    DWORD LoadWord() const;
    void StoreWord(DWORD w);
    void Advance(int n);

    BYTE* m_pBuffer;
    int m_nByte;
    BYTE m_nBit;
    size_t m_nSize; // SIZE_MAX when unbounded
};

// The stored file has no header: logical bytes 8k .. 8k+7 occupy stored bytes
// Nk .. Nk+N-1, and the last block is padded with zero bits to a whole byte.
// Seek only reports; the file is read or written from the start in one direction.
class CKxBitCodeFile : public CKxFile
{
public:
    explicit CKxBitCodeFile(int bits = 9);
    // Opens at once; throws CKxFileException when the file cannot be opened.
    CKxBitCodeFile(const char* path, UINT flags, int bits);
    // A writable file gets its last, partial block written here too.
    ~CKxBitCodeFile() override;

    // 1 to 24; anything else is refused (logged) and N stays.
    void SetBits(int bits);
    int GetBits() const { return m_nBits; }

    BOOL Open(const char* path, UINT flags, CKxFileError* error = nullptr) override;
    // Delivers one byte per stored field; a short last block yields only the fields it
    // holds in full.
    UINT Read(void* buffer, UINT count) override;
    // Blocks go to the file in batches, so a failed write shows in a later Write or in
    // Close (FALSE, logged).
    BOOL Write(const void* buffer, UINT count) override;
    // Does not move: logs a warning and returns the current position.
    int64_t Seek(int64_t offset, int origin) override;
    // Writes what is still held (the partial last block too), then closes; FALSE when
    // that could not be written.
    BOOL Close() override;
    void SetFilePath(const char* path) override;

    static constexpr int kBlockSize = 260;

private:
    BOOL FlushTail();
    BOOL FlushRaw();
    UINT FillBlock();

    BYTE m_block[kBlockSize];
    int m_nBits;
    CKxBitCode m_coder;
    int m_nValuesLeft; // reading: fields of the loaded block not yet delivered; 0 loads the next
    bool m_bWriting;   // the block holds encoded bytes not yet stored
    bool m_bReading;   // stored bytes were read ahead on this opening
    // Stored bytes move through this buffer in whole blocks, not one call per block.
    std::vector<BYTE> m_raw;
    size_t m_nRawPos;
    size_t m_nRawEnd;
};
