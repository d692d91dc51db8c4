#include "site/config/BorderKXS.h"

#include "site/config/Archive.h"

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
    if (ar.IsLoading()) {
        Clear();
        const int32_t stored = ar.ReadLong();
        if (stored < 0)
            throw CKxArchiveException(KX_ARCHIVE_BAD_COUNT);
        if (static_cast<size_t>(stored) > ar.GetRemaining() / kVertexBytes)
            throw CKxArchiveException(KX_ARCHIVE_BAD_COUNT);
        std::vector<KXS_BORDER_VERTEX> vertices(static_cast<size_t>(stored));
        for (KXS_BORDER_VERTEX& v : vertices) {
            for (int k = 0; k < 2; ++k) {
                v.tag[k] = ar.ReadLong();
                v.angle[k] = ar.ReadDouble();
                v.radius[k] = ar.ReadDouble();
            }
        }
        m_vertices = std::move(vertices);
        return;
    }
    ar.WriteLong(static_cast<int32_t>(m_vertices.size()));
    for (const KXS_BORDER_VERTEX& v : m_vertices) {
        for (int k = 0; k < 2; ++k) {
            ar.WriteLong(v.tag[k]);
            ar.WriteDouble(v.angle[k]);
            ar.WriteDouble(v.radius[k]);
        }
    }
}
