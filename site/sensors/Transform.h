// A sensor head's placement relative to its camera: carries a target seen by the sensor
// (azimuth and distance in the sensor's horizontal plane) into the camera's pan, tilt
// and distance.
#pragma once

#include "platform/WinTypes.h"

class CVector
{
public:
    CVector() = default;
    CVector(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    void Set(double x_, double y_, double z_)
    {
        x = x_;
        y = y_;
        z = z_;
    }
    CVector& operator-=(const CVector& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    CVector& operator*=(double k)
    {
        x *= k;
        y *= k;
        z *= k;
        return *this;
    }
    CVector operator-(const CVector& v) const { return CVector(*this) -= v; }
    CVector operator*(double k) const { return CVector(*this) *= k; }

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// 3 x 3, row by row; the identity at construction.
class CMatrix
{
public:
    CMatrix();
    void Set(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
             double m22);
    CMatrix operator*(const CMatrix& b) const;
    CVector operator*(const CVector& v) const;

    double m[3][3];
};

class CTransform
{
public:
    // Camera position (x, y, z) in the sensor's frame; angle 1 yaw, 2 pitch, 3 roll (degrees).
    void Set(double x, double y, double z, double a1, double a2, double a3);
    // FALSE (outputs untouched) until Set has run. Pan and tilt in degrees in [0, 360).
    BOOL TargetToCamera(double azimuth, double distance, double* pan, double* tilt, double* range) const;

    BOOL IsValid() const { return m_bValid; }
    const CMatrix& GetRotation() const { return m_rotation; }
    const CVector& GetPosition() const { return m_position; }
    const double* GetValues() const { return m_values; }

private:
    CMatrix m_rotation;
    CVector m_position;
    BYTE m_bValid = FALSE;
    double m_values[6] = {};
};

// Brings an angle into [0, 360); a value that is not finite stays as it is.
double NormalizeDegrees(double a);
