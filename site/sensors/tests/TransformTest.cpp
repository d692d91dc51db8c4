/*
 * Checks the conversion of a target's azimuth and distance, as a sensor gives them, into pan, tilt
 * and range for a camera placed by CTransform::Set. A table covers the conversion itself, and
 * further tests cover the unset transform, the rotation order and the vector, matrix and angle
 * helpers beneath it.
 */
#include "site/sensors/Transform.h"

#include "core/base/KxLogger.h"

#include <gtest/gtest.h>

#include <cmath>

KX_BUILD_STAMP();

namespace {

struct TransformCase
{
    const char* what;
    double set[6];
    double azimuth, distance;
    double pan, tilt, range;
};

// Azimuth runs from x towards y. In "camera beside" the target is at (0, 10) and the camera at
// (10, 0); the difference (-10, 10) gives pan 135 and range sqrt(200). With yaw 90, 30 - 90 = -60
// wraps to 300.
const TransformCase kCases[] = {
    {"identity", {0, 0, 0, 0, 0, 0}, 30, 100, 30, 0, 100},
    {"yaw 90", {0, 0, 0, 90, 0, 0}, 30, 100, 300, 0, 100},
    {"camera 10 up", {0, 0, 10, 0, 0, 0}, 0, 10, 0, 45, std::sqrt(200.0)},
    {"target straight below", {0, 0, 10, 0, 0, 0}, 0, 0, 0, 90, 10},
    {"target above", {0, 0, -10, 0, 0, 0}, 0, 0, 0, 270, 10},
    {"camera beside", {10, 0, 0, 0, 0, 0}, 90, 10, 135, 0, std::sqrt(200.0)},
};

TEST(Transform, TargetToCameraTable)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CTransform t;
        t.Set(c.set[0], c.set[1], c.set[2], c.set[3], c.set[4], c.set[5]);
        double pan = -1, tilt = -1, range = -1;
        ASSERT_EQ(t.TargetToCamera(c.azimuth, c.distance, &pan, &tilt, &range), TRUE);
        EXPECT_NEAR(pan, c.pan, 1e-9);
        EXPECT_NEAR(tilt, c.tilt, 1e-9);
        EXPECT_NEAR(range, c.range, 1e-9);
        EXPECT_GE(pan, 0.0);
        EXPECT_LT(pan, 360.0);
        EXPECT_GE(tilt, 0.0);
        EXPECT_LT(tilt, 360.0);
    }
}

TEST(Transform, NeverSetLeavesOutputsAlone)
{
    CTransform t;
    double pan = 7, tilt = 8, range = 9;
    EXPECT_EQ(t.TargetToCamera(30, 100, &pan, &tilt, &range), FALSE);
    EXPECT_EQ(pan, 7);
    EXPECT_EQ(tilt, 8);
    EXPECT_EQ(range, 9);
}

TEST(Transform, RotationIsRxRyRz)
{
    // Pitch and roll of 90 each: the rows of Rx(90) x Ry(90) x Rz(0).
    CTransform t;
    t.Set(1, 2, 3, 0, 90, 90);
    const CMatrix& m = t.GetRotation();
    // The order matters: multiplied the other way round, the first row would be {0, 1, 0}.
    const double want[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m[i][j], want[i][j], 1e-12) << i << "," << j;
    EXPECT_EQ(t.GetPosition().z, 3);
    EXPECT_EQ(t.GetValues()[4], 90);
}

TEST(Transform, VectorAndMatrixArithmetic)
{
    CVector a(1, 2, 3);
    const CVector b = a - CVector(1, 1, 1);
    EXPECT_EQ(b.y, 1);
    a *= 2;
    EXPECT_EQ(a.z, 6);
    CMatrix m;
    m.Set(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const CVector v = m * CVector(1, 0, -1);
    EXPECT_EQ(v.x, -2);
    EXPECT_EQ(v.y, -2);
    EXPECT_EQ(v.z, -2);
    // A default CMatrix acts as the identity, so the element stays 8.
    const CMatrix p = m * CMatrix();
    EXPECT_EQ(p.m[2][1], 8);
}

TEST(Transform, NormalizeDegrees)
{
    EXPECT_EQ(NormalizeDegrees(-60), 300);
    EXPECT_EQ(NormalizeDegrees(360), 0);
    EXPECT_EQ(NormalizeDegrees(725), 5);
    // Doubles near 1e12 lie about 0.0001 apart, hence the wider tolerance.
    EXPECT_NEAR(NormalizeDegrees(1e12 + 10), std::fmod(1e12 + 10, 360.0), 1e-3);
    EXPECT_TRUE(std::isnan(NormalizeDegrees(NAN)));
}

} // namespace
