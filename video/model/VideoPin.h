// One pin of a video device: cables join an output to an input, a switched matrix
// joins one of its inputs to one of its outputs (the route partner).
#pragma once

#include "platform/WinTypes.h"

#include <climits>
#include <cstdint>

class CVideoDevice;

class CVideoPin
{
public:
    enum : int { DIR_INPUT = 0, DIR_OUTPUT = 1 };

    CVideoPin() = default;
    CVideoPin(const CVideoPin&) = delete;
    CVideoPin& operator=(const CVideoPin&) = delete;
    virtual ~CVideoPin();

    // Cables this pin to other (opposite directions only); a pin already cabled elsewhere
    // is unplugged from its old peer first.
    virtual BOOL Connect(CVideoPin* other);
    // With a pin: both become route partners (FALSE when either has one already).
    // With NULL: clears the partnership on both sides.
    virtual BOOL SetRoute(CVideoPin* other);

    // On a camera's output pin: searches, marks and partners a free route to target.
    BOOL FindRoute(CVideoPin* target);
    // On a camera's output pin: TRUE when every matrix on the marked route has confirmed
    // its crossing; a matrix that has not is told to switch (again).
    BOOL IsRouteConfirmed();
    // On a camera's output pin: frees the marks and partnerships of the route (the
    // matrices stay switched).
    void ReleaseRoute();
    // The capture input the marked route from this output ends at; NULL when not in use.
    CVideoPin* GetRouteEnd() const;

    // On an input pin: devices between from and here by cabling alone (0 when cabled
    // directly), INT_MAX when unreachable.
    int GetDistance(const CVideoPin* from) const;

    CVideoPin* GetPeer() const { return m_pPeer; }
    CVideoPin* GetRoutePartner() const { return m_pRoute; }
    int GetDirection() const { return m_nDirection; }
    bool IsOutput() const { return m_nDirection == DIR_OUTPUT; }
    BOOL IsInUse() const { return m_bInUse; }
    int GetIndex() const { return m_nIndex; }
    CVideoDevice* GetOwner() const { return m_pOwner; }

private:
    friend class CVideoDevice;

    void Unplug();

    CVideoPin* m_pPeer = nullptr;
    CVideoPin* m_pRoute = nullptr;
    int m_nDirection = DIR_OUTPUT;
    BOOL m_bInUse = FALSE;
    int m_nDistance = INT_MAX;
    int m_nIndex = -1;
    CVideoDevice* m_pOwner = nullptr;
    // Search that wrote m_nDistance; a label of an older search counts as INT_MAX.
    uint64_t m_nSearch = 0;
};
