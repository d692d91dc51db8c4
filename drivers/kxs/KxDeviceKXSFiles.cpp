// CKxDeviceKXS, the sensor's files: the file upload and the file-system command exchange.
#include "drivers/kxs/KxDeviceKXS.h"

#include "core/base/KxLogger.h"
#include "drivers/kxs/KxDeviceKXSLocal.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Feeds a local file to the sensor in blocks of up to 28 bytes, and runs a command exchange that
// sends a buffer in chunks and then collects the reply in that same buffer. Both advance on
// replies: a handler takes the one whose sequence matches the current state, then prepares the
// next block or chunk. A reply with another sequence changes nothing, so a repeated one can
// neither skip nor double a block.
KX_BUILD_STAMP();

using namespace KxsDeviceLocal;

// ---------------------------------------------------------------- request side

void CKxDeviceKXS::BuildFsRequest(std::vector<BYTE>& p)
{
    p.push_back(KXS::CMD_FS);
    // Nothing advances here. HandleFs moves the offset and the sequence once the chunk is
    // acknowledged, so building again before that gives the same chunk. With nothing remaining,
    // the chunk is empty and marked last.
    if (m_nFsSending) {
        const int last = m_nFsRemaining <= KXS::FS_CHUNK ? 1 : 0;
        const int n = last ? m_nFsRemaining : KXS::FS_CHUNK;
        KxsWriteFsChunk(p, m_bFsSeq, last, m_nFsOffset & 0xFFFF, m_fsBuffer + m_nFsOffset, n);
    } else {
        KxsWriteFsFetch(p, m_bFsSeq, m_nFsOffset & 0xFFFF);
    }
}

// ---------------------------------------------------------------- upload

void CKxDeviceKXS::HandleUpload(const BYTE* d, int n)
{
    if (m_nActive != CMD_GET_FILE || n < 1)
        return;
    const int s = d[0];
    if (s & 0xC0) {
        // Bit 7 asks for mode 4 and leaves the upload active; bit 6 without it ends the upload
        // with result 0.
        if (s & 0x80) {
            RequestMode(4);
        } else {
            RequestMode(1);
            OnPerformCmd();
            OnEvtGetFile(0);
        }
        return;
    }
    if (s & 0x03)
        return; // a counted block from the sensor: nothing to do with it
    // m_bUploadState keeps the phase in bits 0-1 and a sequence in bits 2-5. Only the sequence is
    // compared, so a reply of 0x04 answers state 0x06.
    if (((s ^ m_bUploadState) & 0x3C) != 0)
        return;
    Progress();
    int phase = m_bUploadState & 0x03;
    if (phase == 1) {
        if (m_pUploadFile)
            std::fclose(m_pUploadFile);
        const std::string path = m_sUploadFolder + "/" + m_sLocalFile;
        // A FIFO or a device in the file's place is refused, never waited on.
        const int fd = plat::OpenFile(path, O_RDONLY);
        m_pUploadFile = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (!m_pUploadFile) {
            // errno is saved before close can overwrite it. fdopen takes over the descriptor only
            // when it succeeds, so after its failure the descriptor still has to be closed here.
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            CKxLogger::Log(0, KX_ERROR, this, kRead, "cannot open \"%s\": %s", path.c_str(),
                           plat::FileErrorText(err));
            RequestMode(1);
            OnPerformCmd();
            OnEvtGetFile(1);
            return;
        }
        std::fseek(m_pUploadFile, 0, SEEK_END);
        m_nUploadSize = std::ftell(m_pUploadFile);
        std::fseek(m_pUploadFile, 0, SEEK_SET);
        m_nUploadSent = 0;
        // Going on into phase 2 lets the reply that opened the file also load its first block.
        phase = 2;
    }
    if (phase == 2) {
        const size_t got = m_pUploadFile ? std::fread(m_chunk, 1, 28, m_pUploadFile) : 0;
        // The sequence steps by 4 and wraps at 60, running 0, 4 ... 56, 0, so state 0x3A is
        // followed by 0x02. An empty read sets phase 3: a 60-byte file is read as 28, 28 and 4
        // bytes, then as an empty block, and the reply to that one ends the upload with result 2.
        const int seq = ((m_bUploadState & 0x3C) + 4) % 60;
        if (got > 0) {
            m_bUploadState = static_cast<BYTE>(seq | 2);
        } else {
            m_bUploadState = static_cast<BYTE>(seq | 3);
            if (m_pUploadFile)
                std::fclose(m_pUploadFile);
            m_pUploadFile = nullptr;
        }
        m_nChunkLength = static_cast<int>(got);
        m_nUploadSent += static_cast<long>(got);
        // An empty file is all sent at once.
        const int pct = m_nUploadSize > 0 ? static_cast<int>(m_nUploadSent * 100.0 / m_nUploadSize) : 100;
        if (Changed(pct, m_nUploadPercent))
            OnEvtGetFileProgress(pct);
        return;
    }
    if (phase == 3) {
        RequestMode(1);
        OnPerformCmd();
        OnEvtGetFile(2);
    }
}

// ---------------------------------------------------------------- file system

void CKxDeviceKXS::HandleFs(const BYTE* d, int n)
{
    if (m_nActive != CMD_FS_COMMAND)
        return;
    KxsFsRecord rec;
    if (!KxsReadFsRecord(d, n, rec))
        return;
    if (m_nFsSending) {
        if (rec.type != 1 || rec.seq != m_bFsSeq)
            return;
        // The flag leaves offset and sequence alone, so this chunk remains the current one.
        if (rec.flags & 0x01) {
            RequestMode(3);
            return;
        }
        Progress();
        const bool last = m_nFsRemaining <= KXS::FS_CHUNK;
        // Acknowledging the last chunk turns the exchange round: the cleared buffer and the
        // offset, back at 0, now serve the reply, while the sequence simply runs on.
        if (last) {
            m_nFsRemaining = 0;
            m_nFsSending = 0;
            m_nFsOffset = 0;
            std::memset(m_fsBuffer, 0, sizeof(m_fsBuffer));
        } else {
            m_nFsOffset += KXS::FS_CHUNK;
            m_nFsRemaining -= KXS::FS_CHUNK;
        }
        m_bFsSeq = static_cast<BYTE>(m_bFsSeq + 1);
        return;
    }
    // Both sequence and offset must fit, which keeps a repeated or misplaced chunk from being
    // appended.
    if (rec.type != 3 || rec.seq != m_bFsSeq || rec.offset != m_nFsOffset)
        return;
    // Empty chunks that never end the reply would hold the exchange for ever.
    if (rec.n > 0 || rec.last)
        Progress();
    // Checked before the copy, because the chunk's length comes from the sensor. A reply of
    // exactly FS_BUFFER bytes still passes.
    if (m_nFsOffset + rec.n > KXS::FS_BUFFER) {
        CKxLogger::Log(0, KX_ERROR, this, kRead, "file-system reply longer than %d bytes", KXS::FS_BUFFER);
        OnPerformCmd();
        OnEvtCommandError(CMD_FS_COMMAND, "%s", "FS REPLY TOO LONG");
        return;
    }
    std::memcpy(m_fsBuffer + m_nFsOffset, rec.data, static_cast<size_t>(rec.n));
    m_nFsOffset += rec.n;
    m_bFsSeq = static_cast<BYTE>(m_bFsSeq + 1);
    if (rec.last) {
        OnPerformCmd();
        RequestMode(1);
        // The callbacks may post the next exchange at once, which reuses the buffer.
        BYTE reply[sizeof(m_fsBuffer)];
        std::memcpy(reply, m_fsBuffer, sizeof(reply));
        // The length passed is fixed, not the number of bytes received. What follows the reply in
        // the buffer is the zeros left by the clearing when sending ended.
        OnFSReply(reply, KXS::FS_BUFFER + 1);
    }
}
