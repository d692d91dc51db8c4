#include "site/config/BorderKXS.h"

#include "site/config/Archive.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

BOOL CBorderKXS::Copy(const CBorderKXS* other)
{
    if (other == this)
        return TRUE; // clearing first would lose the vertices
    Clear();
    if (!other)
        return FALSE;
    m_vertices = other->m_vertices;
    return TRUE;
}

void CBorderKXS::Clear() { m_vertices.clear(); }

void CBorderKXS::Serialize(CKxArchive& ar)
{
    if (ar.IsLoading())
        Clear();
    // A negative stored count reads as one far beyond the data and is refused with it.
    const size_t count = ar.IoCount(m_vertices.size(), kVertexBytes);
    // File order per vertex: tag, angle and radius of point 0, then of point 1.
    ar.IoItems(m_vertices, count, [&ar](KXS_BORDER_VERTEX& v) {
        for (int k = 0; k < 2; ++k) {
            ar.Io(v.tag[k]);
            ar.Io(v.angle[k]);
            ar.Io(v.radius[k]);
        }
    });
}
