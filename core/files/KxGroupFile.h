// One file holding others: a 32-byte header ("GroupFile", directory offset, member
// count), the members' data back to back from offset 32 and a directory of 280-byte
// entries (name[264], offset, length) at the end. All integers little-endian.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class TempDir;
}
class QImage;

class CKxGroupFile
{
public:
    struct Entry
    {
        std::string name;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    static constexpr size_t kHeaderSize = 32;
    static constexpr size_t kEntrySize = 280;
    static constexpr size_t kNameSize = 264;

    CKxGroupFile();
    ~CKxGroupFile();
    CKxGroupFile(const CKxGroupFile&) = delete;
    CKxGroupFile& operator=(const CKxGroupFile&) = delete;

    // Switches to another group file; with copy the current one is first copied there
    // (replacing it). FALSE when an existing current file could not be copied; the new
    // path is taken in any case.
    BOOL SetFileName(const char* path, BOOL copy);
    const std::string& GetFileName() const { return m_strPath; }

    // Adds the file at path under the name path, replacing a member of that name.
    // The group file is rebuilt beside itself and renamed into place, so a failure
    // (unreadable source, damaged group file, full disk) leaves it as it was: FALSE.
    BOOL Add(const char* path);
    // The same with the bytes given directly.
    BOOL AddData(const char* name, const void* data, size_t size);
    // Removes the first member of that name. TRUE when afterwards no such member is
    // left over (also when there was none, or no group file); FALSE when the group file
    // is damaged or could not be rewritten.
    BOOL Remove(const char* name);
    // Copies the member (the last of that name) into a new file in this object's private
    // temporary folder and puts its path into output: 1. Otherwise 0 with the name itself
    // copied into output (at most size bytes, always terminated).
    BOOL Extract(const char* name, char* output, int size);
    // Reads the member (the last of that name) into memory; no file is made. On FALSE,
    // why (when given) gets the reason for a log line: the group file's own (missing, no
    // regular file...), "the group file is damaged" or "no such member".
    BOOL ReadMember(const char* name, std::vector<BYTE>& data, std::string* why = nullptr) const;
    // The directory, checked against the file; FALSE for a missing or damaged file.
    BOOL GetMembers(std::vector<Entry>& entries) const;

    // Decodes a picture member straight from memory; a name that is no member is loaded
    // as a file of that name. Defined in ovra_core_gui (needs Qt Gui).
    BOOL LoadImage(const char* name, QImage& image) const;

private:
    enum class Status { Ok, Missing, Damaged };
    Status ReadDirectory(int fd, std::vector<Entry>& entries, uint64_t& fileSize) const;
    Status Load(std::vector<Entry>& entries, std::vector<std::vector<BYTE>>* data) const;
    BOOL Store(const std::vector<Entry>& entries, const std::vector<std::vector<BYTE>>& data) const;

    int m_nTempCounter;
    std::string m_strPath;
    std::unique_ptr<plat::TempDir> m_tempDir; // made on the first extraction
};
