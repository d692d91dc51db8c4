/*
 * Converts a target's azimuth and distance at a sensor head into a camera's pan, tilt and range.
 * Set builds the rotation once from three angles and stores the camera position; TargetToCamera
 * then shifts and rotates each target and reads the angles off the result. NormalizeDegrees brings
 * those angles into one turn.
 */
#include "site/sensors/Transform.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace {
const double kPi = 2.0 * std::asin(1.0);
const double kRad = kPi / 180.0;
const double kDeg = 180.0 / kPi;
} // namespace

double NormalizeDegrees(double a)
{
    if (!std::isfinite(a))
        return a;
    // A huge angle would take forever by steps of 360.
    if (std::fabs(a) > 3600.0)
        a = std::fmod(a, 360.0);
    while (a >= 360.0)
        a -= 360.0;
    while (a < 0.0)
        a += 360.0;
    return a + 0.0; // no -0
}

CMatrix::CMatrix() : m{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

void CMatrix::Set(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                  double m22)
{
    m[0][0] = m00;
    m[0][1] = m01;
    m[0][2] = m02;
    m[1][0] = m10;
    m[1][1] = m11;
    m[1][2] = m12;
    m[2][0] = m20;
    m[2][1] = m21;
    m[2][2] = m22;
}

CMatrix CMatrix::operator*(const CMatrix& b) const
{
    CMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
}

CVector CMatrix::operator*(const CVector& v) const
{
    return CVector(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                   m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

void CTransform::Set(double x, double y, double z, double a1, double a2, double a3)
{
    m_values[0] = x;
    m_values[1] = y;
    m_values[2] = z;
    m_values[3] = a1;
    m_values[4] = a2;
    m_values[5] = a3;
    m_position.Set(x, y, z);
    const double c1 = std::cos(a1 * kRad), s1 = std::sin(a1 * kRad);
    const double c2 = std::cos(a2 * kRad), s2 = std::sin(a2 * kRad);
    const double c3 = std::cos(a3 * kRad), s3 = std::sin(a3 * kRad);
    CMatrix rz, ry, rx;
    rz.Set(c1, s1, 0, -s1, c1, 0, 0, 0, 1);
    ry.Set(c2, 0, -s2, 0, 1, 0, s2, 0, c2);
    rx.Set(1, 0, 0, 0, c3, s3, 0, -s3, c3);
    // The rightmost factor acts first: yaw, then pitch, then roll. Each matrix turns the axes, not
    // the point, so with yaw 30 alone a target at azimuth 50 gets pan 20 from a camera at the
    // origin.
    m_rotation = rx * ry * rz;
    m_bValid = TRUE;
}

BOOL CTransform::TargetToCamera(double azimuth, double distance, double* pan, double* tilt, double* range) const
{
    if (!m_bValid)
        return FALSE;
    const CVector p(distance * std::cos(azimuth * kRad), distance * std::sin(azimuth * kRad), 0.0);
    // The shift must come before the rotation, because the position is given in the sensor's axes.
    const CVector v = m_rotation * (p - m_position);
    const double h = std::sqrt(v.x * v.x + v.y * v.y);
    if (pan)
        *pan = NormalizeDegrees(std::atan2(v.y, v.x) * kDeg);
    // Tilt is positive downwards. A camera 5 above the sensor, unrotated, sees a target at azimuth
    // 0 and distance 5 as (5, 0, -5): tilt 45, range about 7.07. A target 10 degrees above the
    // camera's horizontal gives 350, not -10.
    if (tilt)
        *tilt = NormalizeDegrees(std::atan2(-v.z, h) * kDeg);
    if (range)
        *range = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return TRUE;
}
