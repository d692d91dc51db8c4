/*
 * Wraps a POSIX descriptor: Open turns the mode flags into open flags, and Read and Write loop
 * until the full count is moved or the call cannot go on. The object owns m_fd, which is -1 while
 * nothing is open, and closes it in Close, in the destructor or before taking another one. Failing
 * system calls leave their errno in m_nLastError.
 */
#include "core/files/KxFile.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KX_BUILD_STAMP();

CKxFile::CKxFile() = default;

CKxFile::CKxFile(const char* path, UINT flags)
{
    CKxFileError error;
    if (!CKxFile::Open(path, flags, &error))
        throw CKxFileException(error.m_cause, error.m_strFileName);
}

CKxFile::~CKxFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

BOOL CKxFile::Open(const char* path, UINT flags, CKxFileError* error)
{
    if (m_fd >= 0)
        CKxFile::Close();
    int oflags = 0;
    // modeReadWrite wins when modeWrite is set as well. modeRead is 0 and cannot be tested, so it
    // is what remains.
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate)
    {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    // A FIFO or a device in a file's place is refused at once, never waited on.
    int fd = path ? plat::OpenFile(path, oflags, 0644) : -1;
    if (fd < 0)
    {
        // errno is saved before anything else runs, since logging could change it. A null path
        // never reaches the system and is reported as EINVAL.
        m_nLastError = path ? errno : EINVAL;
        // Other causes, such as a missing file, are not logged here; the caller learns them from
        // error or GetLastError.
        if (path && (m_nLastError == EINVAL || m_nLastError == EISDIR))
            CKxLogger::Log(0, KX_ERROR, this, "CKxFile::Open", "Cannot open %s: %s", path,
                           plat::FileErrorText(m_nLastError));
        if (error)
        {
            error->m_cause = m_nLastError;
            error->m_strFileName = path ? path : "";
        }
        return FALSE;
    }
    m_fd = fd;
    m_strFileName = path;
    return TRUE;
}

BOOL CKxFile::Close()
{
    BOOL ok = TRUE;
    if (m_fd >= 0)
    {
        if (::close(m_fd) != 0)
        {
            m_nLastError = errno;
            CKxLogger::Log(0, KX_ERROR, this, "CKxFile::Close", "Closing %s failed with %d", m_strFileName.c_str(),
                           m_nLastError);
            ok = FALSE;
        }
        // The descriptor is given up even when close failed. Closing the same number again could
        // hit a file opened in the meantime.
        m_fd = -1;
    }
    return ok;
}

void CKxFile::Attach(int fd, const char* path)
{
    if (m_fd >= 0)
        CKxFile::Close();
    m_fd = fd;
    m_strFileName = path ? path : "";
}

UINT CKxFile::Read(void* buffer, UINT count)
{
    if (m_fd < 0 || !buffer)
        return 0;
    auto* p = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        // read may deliver less than asked, so the loop continues behind what has arrived. After
        // an error the bytes read so far are still returned.
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            m_nLastError = errno;
            CKxLogger::Log(0, KX_ERROR, this, "CKxFile::Read", "Reading %s failed with %d", m_strFileName.c_str(),
                           m_nLastError);
            break;
        }
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    return done;
}

BOOL CKxFile::Write(const void* buffer, UINT count)
{
    if (m_fd < 0 || (!buffer && count))
        return FALSE;
    const auto* p = static_cast<const BYTE*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            m_nLastError = errno;
            CKxLogger::Log(0, KX_ERROR, this, "CKxFile::Write", "Writing %s failed with %d", m_strFileName.c_str(),
                           m_nLastError);
            return FALSE;
        }
        done += static_cast<UINT>(n);
    }
    return TRUE;
}

int64_t CKxFile::Seek(int64_t offset, int origin)
{
    if (m_fd < 0)
        return -1;
    int whence = origin == begin ? SEEK_SET : origin == current ? SEEK_CUR : origin == end ? SEEK_END : -1;
    // An origin outside the enum is refused without touching m_nLastError.
    if (whence < 0)
        return -1;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0)
        m_nLastError = errno;
    return r;
}

void CKxFile::SetFilePath(const char* path)
{
    m_strFileName = path ? path : "";
}

int64_t CKxFile::GetPosition() const
{
    // Moving by 0 from the current place only reports the position.
    return m_fd < 0 ? -1 : ::lseek(m_fd, 0, SEEK_CUR);
}

int64_t CKxFile::GetLength() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

BOOL CKxFile::SetLength(int64_t length)
{
    if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
    {
        m_nLastError = errno;
        return FALSE;
    }
    return TRUE;
}

BOOL CKxFile::Flush()
{
    // This class holds no data of its own, so fsync covers everything written through it. Blocks
    // that a CKxBitCodeFile still keeps in memory are not included.
    if (m_fd < 0 || ::fsync(m_fd) != 0)
    {
        m_nLastError = errno;
        return FALSE;
    }
    return TRUE;
}
