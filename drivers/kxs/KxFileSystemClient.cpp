/*
 * Sorts the sensor's reply records by their first byte and hands each to its callback with the
 * arguments already cut out. A record that fails its length test leaves the switch and ends in
 * OnEvtFSOther, as an unknown type does. Data pointers passed on lead into the caller's buffer.
 * Requests go the other way: FindNext builds one for CmdFSCommand, which a derived class supplies.
 */
#include "drivers/kxs/KxFileSystemClient.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {

// Lowest byte first: 2C 01 00 00 gives 300.
int ReadInt(const BYTE* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int>(v);
}

} // namespace

void CKxFileSystemClient::OnFSReply(const BYTE* r, int size)
{
    // The status sits at byte 3, so a shorter record cannot be dispatched by type; an empty one is
    // dropped without a callback.
    if (!r || size < 4) {
        if (r && size > 0)
            OnEvtFSOther(r);
        return;
    }
    const BYTE status = r[3];
    // Entries are read up to their name; the name itself must end inside the buffer.
    auto entryFits = [&](int at) {
        const int name = at + KX_FS_ENTRY_NAME;
        return name < size && std::memchr(r + name, 0, static_cast<size_t>(size - name));
    };
    switch (r[0]) {
    case KX_FS_CREATE_FILE:
        if (size >= 8)
            return OnEvtFSCreateFile(status, ReadInt(r + 4));
        break;
    case KX_FS_READ_FILE:
        if (size >= 5 && 5 + r[4] <= size)
            return OnEvtFSReadFile(status, r[4], r + 5);
        break;
    case KX_FS_WRITE_FILE:
        if (size >= 5)
            return OnEvtFSWriteFile(status, r[4]);
        break;
    case KX_FS_CLOSE_FILE:
        return OnEvtFSCloseFile(status);
    case KX_FS_FIND_FIRST:
        if (size >= 8 && entryFits(8))
            return OnEvtFSFindFirst(status, ReadInt(r + 4), r + 8);
        break;
    case KX_FS_FIND_NEXT:
        if (entryFits(4))
            return OnEvtFSFindNext(status, r + 4);
        break;
    case KX_FS_FIND_CLOSE:
        return OnEvtFSFindClose(status);
    case 9:
        return OnEvtFS9(status);
    case 10:
        return OnEvtFS10(status, r + 4);
    case 11:
        return OnEvtFS11(status);
    case 12:
        return OnEvtFS12(status);
    case 13:
        return OnEvtFS13(status);
    case 14:
        return OnEvtFS14(status);
    case 15:
        return OnEvtFS15(status);
    default:
        break;
    }
    OnEvtFSOther(r);
}

int CKxFileSystemClient::FindNext(int handle)
{
    // The second 7 is the low byte of the total length, not the type again; the handle fills bytes
    // 3 to 6.
    BYTE req[7] = {KX_FS_FIND_NEXT, 7, 0, 0, 0, 0, 0};
    const auto u = static_cast<uint32_t>(handle);
    for (int i = 0; i < 4; ++i)
        req[3 + i] = static_cast<BYTE>((u >> (8 * i)) & 0xFF);
    return CmdFSCommand(req, static_cast<int>(sizeof(req)));
}
