// A set of dry contacts (digital inputs) shown as one sensor: its state is the highest
// state of its contacts, and every change of a contact is posted.
#pragma once

#include "site/sensors/Sensor.h"

#include <vector>

class CKxMemoryDC;

class CSensorDC : public CSensor
{
public:
    // The camera position an alarm of this sensor shows (zoom as a fraction).
    struct CAMERA_POSITION
    {
        double pan = 0.0;
        double tilt = 0.0;
        double zoom = 0.0;
    };

    CSensorDC();
    ~CSensorDC() override;

    void CheckState() override;
    // Clears every contact's latch; the state is the highest contact state then.
    void Reset() override;
    // 0 and 1 (with on): Reset.
    void OnCommand(int command, int on) override;

    void AddPoint(const CKxDPoint& point) { m_points.push_back(point); }
    // zoom is the fraction (the file's percent times 0.01).
    void SetCameraPosition(double pan, double tilt, double zoom);
    void SetTemplatePicture(const CKxMemoryDC* picture) { m_pTemplate = picture; }

    int GetPointCount() const { return static_cast<int>(m_points.size()); }
    const CKxDPoint& GetPoint(int i) const { return m_points[static_cast<size_t>(i)]; }
    const CKxMemoryDC* GetTemplatePicture() const { return m_pTemplate; }
    const CAMERA_POSITION& GetCameraPosition() const { return m_camera; }
    CDirectInputSet& GetContacts() { return m_contacts; }

private:
    std::vector<CKxDPoint> m_points;
    const CKxMemoryDC* m_pTemplate = nullptr;
    CAMERA_POSITION m_camera;
    CDirectInputSet m_contacts;
};
