// An in-memory JPEG encoding of a DIB, under its own lock, for the alarm images.
#pragma once

#include "core/base/KxSync.h"
#include "core/gui/KxGdi.h"

#include <cstddef>
#include <cstdint>

class CKxImageJPEG
{
public:
    CKxImageJPEG();
    virtual ~CKxImageJPEG();
    CKxImageJPEG(const CKxImageJPEG&) = delete;
    CKxImageJPEG& operator=(const CKxImageJPEG&) = delete;

    // Encodes the bitmap (any depth; colours with 2x2 chroma subsampling, bottom-up or
    // top-down rows) into the buffer, which grows as needed. The caller's bits are only
    // read. On failure the length is 0.
    BOOL Create(const BITMAPINFOHEADER* header, const void* bits, int quality);
    void Free();

    // Read directly by the report store: keep the order.
    CKxCriticalSection m_cs;
    BYTE* m_pBuffer;  // the JPEG bytes, NULL when empty
    int32_t m_nLength; // bytes of the last successful encoding, 0 when empty

private:
    void* m_hEncoder;      // kept between encodings
    size_t m_nCapacity;    // bytes allocated at m_pBuffer
};
