// Client side of the sensor's small remote file system: one request record goes out,
// one reply record comes back and is dispatched to the callback of its type.
#pragma once

#include "platform/WinTypes.h"

// Record types of requests and replies.
enum : int {
    KX_FS_CREATE_FILE = 2,
    KX_FS_READ_FILE = 3,
    KX_FS_WRITE_FILE = 4,
    KX_FS_CLOSE_FILE = 5,
    KX_FS_FIND_FIRST = 6,
    KX_FS_FIND_NEXT = 7,
    KX_FS_FIND_CLOSE = 8,
};

// Directory entry offsets (from the entry's start).
inline constexpr int KX_FS_ENTRY_INT0 = 0;
inline constexpr int KX_FS_ENTRY_INT16 = 16;
inline constexpr int KX_FS_ENTRY_NAME = 21;

class CKxFileSystemClient
{
public:
    CKxFileSystemClient() = default;
    virtual ~CKxFileSystemClient() = default;

    // Carries one request record (type, u16 total length, arguments) to the sensor; size
    // is how many bytes the caller's buffer holds, which the record's length may not pass.
    virtual int CmdFSCommand(const BYTE* request, int size) = 0;

    virtual void OnEvtFSCreateFile(BYTE status, int handle) = 0;
    virtual void OnEvtFSReadFile(BYTE status, BYTE count, const BYTE* data) = 0;
    virtual void OnEvtFSWriteFile(BYTE status, BYTE count) = 0;
    virtual void OnEvtFSCloseFile(BYTE status) = 0;
    virtual void OnEvtFSFindFirst(BYTE status, int handle, const BYTE* entry) = 0;
    virtual void OnEvtFSFindNext(BYTE status, const BYTE* entry) = 0;
    virtual void OnEvtFSFindClose(BYTE status) = 0;
    virtual void OnEvtFS14(BYTE status) = 0;
    virtual void OnEvtFS15(BYTE status) = 0;
    virtual void OnEvtFS9(BYTE status) = 0;
    virtual void OnEvtFS10(BYTE status, const BYTE* data) = 0;
    virtual void OnEvtFS11(BYTE status) = 0;
    virtual void OnEvtFS12(BYTE status) = 0;
    virtual void OnEvtFS13(BYTE status) = 0;
    virtual void OnEvtFSOther(const BYTE* reply) = 0;

    // Dispatches a reply record held in a buffer of size bytes; every offset read
    // lies inside it (a record too short for its type goes to OnEvtFSOther).
    void OnFSReply(const BYTE* reply, int size);

    // The 7-byte find-next request for a directory handle.
    int FindNext(int handle);
};
