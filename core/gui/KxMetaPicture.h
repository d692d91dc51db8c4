// A picture from a placeable Windows metafile or an enhanced metafile, used as a map
// background, and our own player of their common drawing records on a QPainter.
#pragma once

#include "core/gui/KxGdi.h"

#include <cstddef>
#include <memory>
#include <vector>

class QPainter;

// The loaded records; what the picture's handle points to.
struct CKxMetaFile
{
    enum Kind { WMF, EMF } kind = EMF;
    std::vector<BYTE> bytes; // WMF: from the metafile header on; EMF: the whole file
    QRectF frame;            // the picture's extent: WMF in logical units, EMF in device units
    DWORD handles = 0;       // EMF object-table size
};

class CKxMetaPicture
{
public:
    CKxMetaPicture();
    virtual ~CKxMetaPicture();
    CKxMetaPicture(const CKxMetaPicture&) = delete;
    CKxMetaPicture& operator=(const CKxMetaPicture&) = delete;

    // Placeable first, then enhanced, on the same file.
    BOOL Load(const char* path);
    BOOL LoadPlaceable(const char* path);
    BOOL LoadEnhanced(const char* path);
    // The same from bytes already in memory (a group-file member).
    BOOL Load(const void* data, size_t size);
    BOOL LoadPlaceable(const void* data, size_t size);
    BOOL LoadEnhanced(const void* data, size_t size);
    void Delete();

    // Plays the records into rect. Records we do not draw are skipped and counted in
    // the log; a damaged record ends the play. FALSE when nothing is loaded or the
    // painter is not active.
    BOOL Play(QPainter* dc, const RECT* rect) const;
    // Records skipped in the last Play.
    int GetSkippedRecords() const { return m_nSkipped; }

    // Read by the map background.
    CKxMetaFile* m_hMeta; // NULL when nothing is loaded
    int m_nWidth;         // in the metafile's own units, 0 until a load succeeds
    int m_nHeight;

private:
    std::unique_ptr<CKxMetaFile> m_file;
    mutable int m_nSkipped = 0;
};
