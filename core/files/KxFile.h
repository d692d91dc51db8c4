// A plain file on a descriptor with the open modes the site files are handled in.
// Errors never throw from the operations: they are logged and reported in the result.
#pragma once

#include "core/files/KxByteSource.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised only by the constructors that open a file, like the framework file did.
class CKxFileException : public std::runtime_error
{
public:
    CKxFileException(int cause, const std::string& fileName)
        : std::runtime_error("cannot open " + fileName), m_cause(cause), m_strFileName(fileName)
    {
    }
    int m_cause;               // errno of the failed call
    std::string m_strFileName; // the path that was asked for
};

// Filled in by CKxFile::Open on failure.
struct CKxFileError
{
    int m_cause = 0;
    std::string m_strFileName;
};

class CKxFile : public CKxByteSource, public CKxByteSink
{
public:
    // Open flags; combine one access mode with the creation flags.
    enum OpenFlags : UINT
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,     // create, truncating unless modeNoTruncate
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : int
    {
        begin = 0,
        current = 1,
        end = 2,
    };

    CKxFile();
    // Opens at once; throws CKxFileException when the file cannot be opened.
    CKxFile(const char* path, UINT flags);
    ~CKxFile() override;
    CKxFile(const CKxFile&) = delete;
    CKxFile& operator=(const CKxFile&) = delete;

    virtual BOOL Open(const char* path, UINT flags, CKxFileError* error = nullptr);
    // FALSE when the file could not be closed cleanly (logged).
    virtual BOOL Close();
    // Reads until count bytes arrived, the end of the file or an error.
    UINT Read(void* buffer, UINT count) override;
    BOOL Write(const void* buffer, UINT count) override;
    // Returns the new position, or -1 on failure.
    virtual int64_t Seek(int64_t offset, int origin);
    virtual void SetFilePath(const char* path);

    int64_t GetPosition() const; // -1 when not open
    int64_t GetLength() const;   // -1 when not open
    BOOL SetLength(int64_t length);
    BOOL Flush();                // fsync
    BOOL IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_strFileName; }
    int GetHandle() const { return m_fd; }
    // Takes over an open descriptor (closed by Close); the path is only a label.
    void Attach(int fd, const char* path);
    // errno of the last failed operation.
    int GetLastError() const { return m_nLastError; }

protected:
    int m_fd = -1;
    std::string m_strFileName;
    int m_nLastError = 0;
};
