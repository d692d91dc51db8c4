// Coverage border of a KXS sensor: two polar polygons, point 0 of every vertex forming
// the first and point 1 the second. Drawing lives with the sensor views.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CKxArchive;

struct KXS_BORDER_VERTEX
{
    double angle[2];  // degrees
    double radius[2]; // fraction of the sensor's range
    int32_t tag[2];
};

class CBorderKXS
{
public:
    CBorderKXS() = default;
    virtual ~CBorderKXS() = default;
    CBorderKXS(const CBorderKXS&) = default;
    CBorderKXS& operator=(const CBorderKXS&) = default;

    // FALSE only for a null source.
    BOOL Copy(const CBorderKXS* other);
    void Clear();
    // Loading clears first; a vertex count the data cannot hold fails the record.
    void Serialize(CKxArchive& ar);

    int GetCount() const { return static_cast<int>(m_vertices.size()); }
    const std::vector<KXS_BORDER_VERTEX>& GetVertices() const { return m_vertices; }
    void Add(const KXS_BORDER_VERTEX& v) { m_vertices.push_back(v); }

    static constexpr size_t kVertexBytes = 40; // stored size of one vertex

private:
    std::vector<KXS_BORDER_VERTEX> m_vertices;
};
