/*
 * Compresses an uncompressed DIB to JPEG in memory through TurboJPEG. Create checks the header,
 * chooses a pixel format, converts the depths the encoder is not handed directly, and writes into
 * a buffer the object owns. Encoder and buffer outlive the call, so pictures of one size reuse
 * both. A failed Create sets m_nLength to 0 but keeps the buffer, so the length, not the pointer,
 * tells whether a picture is there.
 */
#include "core/gui/KxImageJPEG.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

KX_BUILD_STAMP();

CKxImageJPEG::CKxImageJPEG() : m_pBuffer(nullptr), m_nLength(0), m_hEncoder(nullptr), m_nCapacity(0)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxImageJPEG::CKxImageJPEG", "%s", "");
}

CKxImageJPEG::~CKxImageJPEG()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxImageJPEG::~CKxImageJPEG", "%s", "");
    Free();
    if (m_hEncoder)
        tjDestroy(static_cast<tjhandle>(m_hEncoder));
}

// Keeps the encoder: the next Create starts from capacity 0 and allocates only the buffer anew.
void CKxImageJPEG::Free()
{
    CKxLock lock(m_cs);
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}

BOOL CKxImageJPEG::Create(const BITMAPINFOHEADER* header, const void* bits, int quality)
{
    CKxLock lock(m_cs);
    auto refuse = [&]() -> BOOL {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageJPEG::Create", "DIB parameters are incorrect (%016llX,%016llX)",
                       KxPtr(header), KxPtr(bits));
        m_nLength = 0;
        return FALSE;
    };
    // With a NULL header this stays zero, so the arithmetic ahead of the check has something to
    // read.
    BITMAPINFOHEADER h{};
    if (header)
        std::memcpy(&h, header, sizeof h);
    const int width = h.biWidth;
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const DWORD stride = DibStride(h.biWidth, h.biBitCount);
    const unsigned long long needed = static_cast<unsigned long long>(stride) * static_cast<unsigned>(rows);
    // The limit of 0x40000000 bytes also keeps the stride, with at least one row, within the int
    // used for pitch.
    if (!header || !bits || width <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN || h.biCompression != BI_RGB ||
        stride == 0 || needed > 0x40000000ull || (h.biSizeImage != 0 && h.biSizeImage < needed))
        return refuse();

    // 24 and 32 bits go to the encoder as they are; other depths through a BGR copy.
    const unsigned char* src = static_cast<const unsigned char*>(bits);
    int pitch = static_cast<int>(stride);
    int format = TJPF_BGR;
    // The buffer comes from realloc here, so the library must not replace it; that obliges us to
    // supply tjBufSize bytes.
    int flags = TJFLAG_NOREALLOC | (h.biHeight > 0 ? TJFLAG_BOTTOMUP : 0);
    QImage converted; // the encoder reads it, so it lives to the end
    if (h.biBitCount == 32)
        format = TJPF_BGRX;
    else if (h.biBitCount != 24)
    {
        BITMAPINFOHEADER view = h;
        view.biSizeImage = static_cast<DWORD>(needed);
        // The colour table follows the caller's header.
        std::vector<BYTE> info(40 + (h.biBitCount <= 8 ? (4u << h.biBitCount) : 0u));
        // At 8 bits this reads 40 + (4 << 8) = 1064 bytes, so a full colour table must follow the
        // caller's header.
        std::memcpy(info.data(), header, info.size());
        // Puts the computed image size in the copy, also where the caller left biSizeImage at 0.
        std::memcpy(info.data(), &view, sizeof view);
        converted = CKxImageDIB::ToQImage(reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), bits, false)
                        .convertToFormat(QImage::Format_BGR888);
        if (converted.isNull())
            return refuse();
        pitch = static_cast<int>(converted.bytesPerLine());
        src = converted.constBits();
        flags &= ~TJFLAG_BOTTOMUP; // the view is top-down
    }

    if (!m_hEncoder)
    {
        m_hEncoder = tjInitCompress();
        if (!m_hEncoder)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxImageJPEG::Create", "ijlInit failed with %d", -1);
            m_nLength = 0;
            return FALSE;
        }
    }
    // The worst case for this size, so the encoder never runs out of room.
    const unsigned long bound = tjBufSize(width, rows, TJSAMP_420);
    if (bound == static_cast<unsigned long>(-1) || bound > 0x7FFFFFFFul)
        return refuse();
    if (m_nCapacity < bound)
    {
        // If realloc fails the old block stays valid, and m_pBuffer and m_nCapacity still describe
        // it.
        void* p = std::realloc(m_pBuffer, bound);
        if (!p)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxImageJPEG::Create",
                           "Can't allocate memory for JPEG buffer 1 (%d bytes)", static_cast<int>(bound));
            m_nLength = 0;
            return FALSE;
        }
        m_pBuffer = static_cast<BYTE*>(p);
        m_nCapacity = bound;
    }
    if (quality < 1)
        quality = 1;
    if (quality > 100)
        quality = 100;
    unsigned char* out = m_pBuffer;
    // In: the room available. Out: the bytes written, which fit int32_t because the bound was
    // limited above.
    unsigned long size = static_cast<unsigned long>(m_nCapacity);
    if (tjCompress2(static_cast<tjhandle>(m_hEncoder), src, width, pitch, rows, format, &out, &size, TJSAMP_420,
                    quality, flags) != 0 ||
        out != m_pBuffer)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageJPEG::Create", "ijlWrite failed with %d", -1);
        // The -1 above is a constant; the library's own reason is in this second message.
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageJPEG::Create", "%s",
                       tjGetErrorStr2(static_cast<tjhandle>(m_hEncoder)));
        m_nLength = 0;
        return FALSE;
    }
    m_nLength = static_cast<int32_t>(size);
    return TRUE;
}
