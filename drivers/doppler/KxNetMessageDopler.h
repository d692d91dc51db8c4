// The Doppler message family: requests 13 to 16 down to a camera with a Doppler radar
// (a Dunmere camera, or one relayed by a KXS sensor), events 143, 144, 15, 16, 147 and
// 149 up. 15 and 16 travel both ways: as requests and as the events carrying the
// sector record back. Integers are 32-bit little-endian.
#pragma once

#include "drivers/ptz/base/KxNetMessagePTZ.h"
#include "platform/WinTypes.h"

#include <cstdint>

enum : int {
    CMD_SET_DOPLER = 13,
    CMD_GET_DOPLER = 14,
    CMD_SET_DOPLER_MASK = 15,
    CMD_GET_DOPLER_MASK = 16,
};

enum : int {
    EVT_SET_DOPLER = 143,
    EVT_GET_DOPLER = 144,
    EVT_SET_DOPLER_MASK = 15,
    EVT_GET_DOPLER_MASK = 16,
    EVT_DOPLER_ALARM = 147,
    EVT_DOPLER_INIT = 149,
};

inline constexpr int KX_DOPLER_MAX_SECTORS = 8;
inline constexpr int KX_DOPLER_MASK_SIZE = 34;

// The sector record: tag, count (at most 8), then 8 sectors of two angles in degrees;
// only the first count sectors mean anything. Its 34 bytes travel as they are laid out
// here (the angles little-endian).
struct DOPLER_MASK
{
    BYTE tag = 0;
    BYTE count = 0;
    struct Sector
    {
        int16_t first = 0;
        int16_t second = 0;
    } sector[KX_DOPLER_MAX_SECTORS];

    // The record as its 34 wire bytes, and back (0 when fewer than 34 bytes).
    void ToBytes(BYTE* out) const;
    int FromBytes(const BYTE* in, int length);
    bool operator==(const DOPLER_MASK& o) const;
};
static_assert(sizeof(DOPLER_MASK) == KX_DOPLER_MASK_SIZE, "the sector record is 34 bytes");

class CKxNetMessageDopler : public CKxNetMessagePTZ
{
public:
    CKxNetMessageDopler() = default;
    CKxNetMessageDopler(const CKxNetMessageDopler&) = default;
    CKxNetMessageDopler& operator=(const CKxNetMessageDopler&) = default;
    using CKxNetMessagePTZ::operator=;
    virtual ~CKxNetMessageDopler() = default;

    int BuildCmdSetDopler(int on, int parameter1, int parameter2);
    int BuildCmdGetDopler();
    int BuildCmdSetDoplerMask(const DOPLER_MASK& mask);
    int BuildCmdGetDoplerMask();

    int BuildEvtSetDopler(int on, int parameter1, int parameter2);
    int BuildEvtGetDopler(int on, int parameter1, int parameter2);
    int BuildEvtSetDoplerMask(const DOPLER_MASK& mask);
    int BuildEvtGetDoplerMask(const DOPLER_MASK& mask);
    int BuildEvtDoplerAlarm(int value, int angle);
    int BuildEvtInit();

    // Readers: 0 when the block is too short.
    int GetDopler(int& on, int& parameter1, int& parameter2) const; // 12 bytes
    int GetDoplerMask(DOPLER_MASK& mask) const;                      // 34 bytes
    int GetDoplerAlarm(int& value, int& angle) const;                // 8 bytes
};
