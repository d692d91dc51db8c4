/*
 * Packs Doppler commands and events into message blocks and unpacks them again. Switch settings
 * and alarms travel as integer arrays, so the readers must take the values in the order the
 * builders put them in, while the sector record has its own byte form. The readers fetch the block
 * into a local array first, so a failed fetch leaves the caller's variables unchanged.
 */
#include "drivers/doppler/KxNetMessageDopler.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

// The caller's buffer must have room for KX_DOPLER_MASK_SIZE bytes: all 8 sectors are written,
// whatever count says.
void DOPLER_MASK::ToBytes(BYTE* out) const
{
    out[0] = tag;
    out[1] = count;
    for (int i = 0; i < KX_DOPLER_MAX_SECTORS; ++i) {
        // Going through WORD keeps the bit pattern of a negative angle: -2 becomes FFFE and is
        // stored as FE, FF.
        const WORD a = static_cast<WORD>(sector[i].first);
        const WORD b = static_cast<WORD>(sector[i].second);
        // Each sector takes 4 bytes after the two header bytes, so sector 1 starts at offset 6 and
        // sector 7 ends at offset 33.
        out[2 + i * 4 + 0] = static_cast<BYTE>(a);
        out[2 + i * 4 + 1] = static_cast<BYTE>(a >> 8);
        out[2 + i * 4 + 2] = static_cast<BYTE>(b);
        out[2 + i * 4 + 3] = static_cast<BYTE>(b >> 8);
    }
}

int DOPLER_MASK::FromBytes(const BYTE* in, int length)
{
    // The length is checked before any field is set, so a short block leaves the record as it was;
    // bytes past the 34th are ignored.
    if (!in || length < KX_DOPLER_MASK_SIZE) return 0;
    tag = in[0];
    count = in[1];
    for (int i = 0; i < KX_DOPLER_MAX_SECTORS; ++i) {
        const BYTE* p = in + 2 + i * 4;
        // The cast to int16_t brings the sign back: FE, FF gives FFFE, which is -2.
        sector[i].first = static_cast<int16_t>(static_cast<WORD>(p[0] | (p[1] << 8)));
        sector[i].second = static_cast<int16_t>(static_cast<WORD>(p[2] | (p[3] << 8)));
    }
    return 1;
}

// All 8 sectors are compared, so two records that differ only beyond count are unequal.
bool DOPLER_MASK::operator==(const DOPLER_MASK& o) const
{
    if (tag != o.tag || count != o.count) return false;
    for (int i = 0; i < KX_DOPLER_MAX_SECTORS; ++i) {
        if (sector[i].first != o.sector[i].first || sector[i].second != o.sector[i].second) return false;
    }
    return true;
}

namespace {
// Serves both the mask commands and the mask events, which differ only in their code.
int BuildMask(CKxNetMessageDopler& m, int code, const DOPLER_MASK& mask)
{
    BYTE b[KX_DOPLER_MASK_SIZE];
    mask.ToBytes(b);
    return m.Build(code, b, KX_DOPLER_MASK_SIZE, 1);
}
} // namespace

int CKxNetMessageDopler::BuildCmdSetDopler(int on, int p1, int p2)
{
    const int v[3] = {on, p1, p2};
    return BuildInts(CMD_SET_DOPLER, v, 3);
}
int CKxNetMessageDopler::BuildCmdGetDopler() { return Build(CMD_GET_DOPLER, nullptr, 0, 1); }
int CKxNetMessageDopler::BuildCmdSetDoplerMask(const DOPLER_MASK& mask) { return BuildMask(*this, CMD_SET_DOPLER_MASK, mask); }
int CKxNetMessageDopler::BuildCmdGetDoplerMask() { return Build(CMD_GET_DOPLER_MASK, nullptr, 0, 1); }

int CKxNetMessageDopler::BuildEvtSetDopler(int on, int p1, int p2)
{
    const int v[3] = {on, p1, p2};
    return BuildInts(EVT_SET_DOPLER, v, 3);
}
int CKxNetMessageDopler::BuildEvtGetDopler(int on, int p1, int p2)
{
    const int v[3] = {on, p1, p2};
    return BuildInts(EVT_GET_DOPLER, v, 3);
}
int CKxNetMessageDopler::BuildEvtSetDoplerMask(const DOPLER_MASK& mask) { return BuildMask(*this, EVT_SET_DOPLER_MASK, mask); }
int CKxNetMessageDopler::BuildEvtGetDoplerMask(const DOPLER_MASK& mask) { return BuildMask(*this, EVT_GET_DOPLER_MASK, mask); }
int CKxNetMessageDopler::BuildEvtDoplerAlarm(int value, int angle)
{
    const int v[2] = {value, angle};
    return BuildInts(EVT_DOPLER_ALARM, v, 2);
}
int CKxNetMessageDopler::BuildEvtInit() { return Build(EVT_DOPLER_INIT, nullptr, 0, 1); }

int CKxNetMessageDopler::GetDopler(int& on, int& p1, int& p2) const
{
    int v[3];
    if (!GetInts(v, 3)) return 0;
    on = v[0];
    p1 = v[1];
    p2 = v[2];
    return 1;
}

int CKxNetMessageDopler::GetDoplerMask(DOPLER_MASK& mask) const
{
    BYTE b[KX_DOPLER_MASK_SIZE];
    if (!GetArgs(b, KX_DOPLER_MASK_SIZE)) return 0;
    return mask.FromBytes(b, KX_DOPLER_MASK_SIZE);
}

int CKxNetMessageDopler::GetDoplerAlarm(int& value, int& angle) const
{
    int v[2];
    if (!GetInts(v, 2)) return 0;
    value = v[0];
    angle = v[1];
    return 1;
}
