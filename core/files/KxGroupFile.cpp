/*
 * Keeps named members in one file: a header, the members' data, then a directory of names, offsets
 * and lengths. AddData and Remove load all members into memory, edit the lists and let Store write
 * a complete new file, while ReadMember fetches one member straight from its offset. Load and
 * ReadMember both rely on ReadDirectory, which checks the offsets and lengths before they are used
 * to size a buffer or to read. Extract puts a member into a file in a temporary folder and hands
 * back its path.
 */
#include "core/files/KxGroupFile.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr char kMagic[10] = {'G', 'r', 'o', 'u', 'p', 'F', 'i', 'l', 'e', 0};

// Numbers are stored lowest byte first. The loop starts at the highest byte, so p[0] ends up
// lowest: 01 02 and six zero bytes give 513. Put64 is the inverse.
uint64_t Get64(const BYTE* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void Put64(BYTE* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// pread takes its own offset and leaves the position of the descriptor alone. Reaching the end of
// the file before size bytes counts as failure, so true means the buffer is completely filled.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    auto* p = static_cast<BYTE*>(buffer);
    size_t done = 0;
    while (done < size)
    {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor on every way out of a scope. It cannot be copied, since two owners would
// close the same number twice; a negative value from a failed open is held but not closed.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

CKxGroupFile::CKxGroupFile() : m_nTempCounter(0), m_strPath("groupfile.tmp") {}

CKxGroupFile::~CKxGroupFile() = default;

// With copy, the bytes of the current group are first written to the new path; a current group
// that does not exist leaves nothing to copy and is no error. The object switches to the new path
// even when copying failed, so the result is the only sign of that.
BOOL CKxGroupFile::SetFileName(const char* path, BOOL copy)
{
    BOOL ok = TRUE;
    std::string target = path ? path : "";
    if (copy && target != m_strPath)
    {
        std::vector<uint8_t> bytes;
        if (plat::ReadFile(m_strPath, bytes))
        {
            if (!plat::WriteFileAtomic(target, bytes))
            {
                CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::SetFileName", "Copying %s to %s failed with %d",
                               m_strPath.c_str(), target.c_str(), errno);
                ok = FALSE;
            }
        }
        else if (errno != ENOENT)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::SetFileName", "Reading %s failed with %d",
                           m_strPath.c_str(), errno);
            ok = FALSE;
        }
    }
    m_strPath = target;
    return ok;
}

CKxGroupFile::Status CKxGroupFile::ReadDirectory(int fd, std::vector<Entry>& entries, uint64_t& fileSize) const
{
    entries.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::ReadDirectory", "%s is not a regular file",
                       m_strPath.c_str());
        return Status::Damaged;
    }
    fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize == 0)
        return Status::Ok; // just created: an empty group
    const char* why = nullptr;
    BYTE header[kHeaderSize];
    uint64_t dirOffset = 0, count = 0;
    if (fileSize < kHeaderSize || !ReadAt(fd, header, kHeaderSize, 0))
        why = "shorter than its header";
    else if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
        why = "bad magic";
    else
    {
        dirOffset = Get64(header + 16);
        count = Get64(header + 24);
        // The offset is checked first, so fileSize - dirOffset cannot wrap below zero. The count
        // is compared by division because count * kEntrySize could overflow with a damaged header.
        if (dirOffset < kHeaderSize || dirOffset > fileSize)
            why = "directory offset outside the file";
        else if (count > (fileSize - dirOffset) / kEntrySize)
            why = "member count larger than the directory";
    }
    std::vector<BYTE> dir;
    if (!why)
    {
        // The check above limits this to the bytes the file really has behind dirOffset.
        dir.resize(static_cast<size_t>(count) * kEntrySize);
        if (!dir.empty() && !ReadAt(fd, dir.data(), dir.size(), dirOffset))
            why = "directory cannot be read";
    }
    // Keeps the sum of all lengths within the data area, which also bounds what Load allocates.
    // With a header of 32 and the directory at 132 there are 100 bytes: after a member of 60, one
    // of 50 is refused because only 40 remain, even if its own range lies inside the area.
    uint64_t dataBytes = 0; // what the members read so far take together
    for (uint64_t i = 0; !why && i < count; ++i)
    {
        const BYTE* e = dir.data() + i * kEntrySize;
        // The search stops at the end of the name field, so a name without a terminator cannot run
        // into the numbers behind it.
        const void* nul = std::memchr(e, 0, kNameSize);
        Entry entry;
        entry.offset = Get64(e + kNameSize);
        entry.length = Get64(e + kNameSize + 8);
        if (!nul)
            why = "member name without terminator";
        else if (entry.offset < kHeaderSize || entry.offset > dirOffset || entry.length > dirOffset - entry.offset)
            why = "member data outside the data area";
        else if (entry.length > dirOffset - kHeaderSize - dataBytes)
            why = "member data overlap"; // more data than the data area holds
        else
        {
            dataBytes += entry.length;
            entry.name.assign(reinterpret_cast<const char*>(e), static_cast<const BYTE*>(nul) - e);
            entries.push_back(std::move(entry));
        }
    }
    if (why)
    {
        // Members accepted before the damage was found are dropped too: the caller gets the whole
        // directory or none of it.
        entries.clear();
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::ReadDirectory", "Damaged group file %s: %s",
                       m_strPath.c_str(), why);
        return Status::Damaged;
    }
    return Status::Ok;
}

// Reads the directory and, when data is given, the contents too, with data[i] belonging to
// entries[i]. Missing is kept apart from Damaged and is not logged, because AddData and Remove
// treat a missing group as an empty one.
CKxGroupFile::Status CKxGroupFile::Load(std::vector<Entry>& entries, std::vector<std::vector<BYTE>>* data) const
{
    entries.clear();
    Fd fd(plat::OpenFile(m_strPath, O_RDONLY));
    if (fd.Get() < 0)
    {
        if (errno == ENOENT)
            return Status::Missing;
        // Saved because the calls that follow could change errno.
        const int err = errno;
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Load", "Opening %s failed with %d (%s)", m_strPath.c_str(),
                       err, plat::FileErrorText(err));
        return Status::Damaged;
    }
    uint64_t size = 0;
    Status st = ReadDirectory(fd.Get(), entries, size);
    if (st != Status::Ok || !data)
        return st;
    data->clear();
    data->resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        (*data)[i].resize(static_cast<size_t>(entries[i].length));
        if (entries[i].length && !ReadAt(fd.Get(), (*data)[i].data(), (*data)[i].size(), entries[i].offset))
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Load", "Reading member %s of %s failed",
                           entries[i].name.c_str(), m_strPath.c_str());
            entries.clear();
            data->clear();
            return Status::Damaged;
        }
    }
    return Status::Ok;
}

// Only the names are taken from entries; offsets and lengths are worked out again from data, so
// callers need not keep them up to date. Both lists must have the same size and order, and the
// names must be shorter than kNameSize, which AddData and ReadDirectory see to.
BOOL CKxGroupFile::Store(const std::vector<Entry>& entries, const std::vector<std::vector<BYTE>>& data) const
{
    // Members back to back from 32 in directory order, then the directory.
    size_t total = kHeaderSize + entries.size() * kEntrySize;
    for (const auto& d : data)
        total += d.size();
    // The zero fill matters: it supplies the terminators of the names and the unused header bytes
    // between the magic and offset 16.
    std::vector<BYTE> out(total, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    size_t at = kHeaderSize;
    std::vector<uint64_t> offsets;
    for (const auto& d : data)
    {
        offsets.push_back(at);
        if (!d.empty())
            std::memcpy(out.data() + at, d.data(), d.size());
        at += d.size();
    }
    // Here at stands just behind the last member, which is where the directory begins. Members of
    // 5 and 7 bytes get offsets 32 and 37, and the directory starts at 44.
    Put64(out.data() + 16, at);
    Put64(out.data() + 24, entries.size());
    for (size_t i = 0; i < entries.size(); ++i, at += kEntrySize)
    {
        std::memcpy(out.data() + at, entries[i].name.data(), entries[i].name.size());
        Put64(out.data() + at + kNameSize, offsets[i]);
        Put64(out.data() + at + kNameSize + 8, data[i].size());
    }
    if (!plat::WriteFileAtomic(m_strPath, out))
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Store", "Writing %s failed with %d", m_strPath.c_str(),
                       errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CKxGroupFile::Add(const char* path)
{
    if (!path || !*path)
        return FALSE;
    // The new member is read whole first: an unreadable source changes nothing.
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes))
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Add", "Reading %s failed with %d", path, errno);
        return FALSE;
    }
    // The member is named by the path exactly as given, folders included, so it has to be asked
    // for with the same string.
    return AddData(path, bytes.data(), bytes.size());
}

BOOL CKxGroupFile::AddData(const char* name, const void* data, size_t size)
{
    if (!name || !*name || (!data && size))
        return FALSE;
    // A name of exactly kNameSize characters is refused as well, since the field needs room for
    // its terminator.
    if (std::strlen(name) >= kNameSize)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Add", "Member name too long: %s", name);
        return FALSE;
    }
    std::vector<Entry> entries;
    std::vector<std::vector<BYTE>> members;
    // A missing group passes with empty lists and is created by Store. A damaged one stops here,
    // so it is not replaced by a file holding just the new member.
    if (Load(entries, &members) == Status::Damaged)
        return FALSE;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].name == name)
        {
            // Both lists lose the same index, because Store pairs them by position. A replaced
            // member therefore moves to the end of the directory.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    Entry e;
    e.name = name;
    e.length = size;
    entries.push_back(e);
    const auto* p = static_cast<const BYTE*>(data);
    // With size 0 data may be null; that stores an empty member.
    members.emplace_back(p, p + size);
    return Store(entries, members);
}

// A member or group that does not exist counts as removed. The file is rewritten only when a name
// matched.
BOOL CKxGroupFile::Remove(const char* name)
{
    if (!name)
        return FALSE;
    std::vector<Entry> entries;
    std::vector<std::vector<BYTE>> members;
    Status st = Load(entries, &members);
    if (st == Status::Missing)
        return TRUE;
    if (st == Status::Damaged)
        return FALSE;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].name == name)
        {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
            return Store(entries, members);
        }
    }
    return TRUE;
}

// Reads only the directory and the one member, not the whole group. On failure data is empty and
// why, if given, holds a short reason; on success why is left alone.
BOOL CKxGroupFile::ReadMember(const char* name, std::vector<BYTE>& data, std::string* why) const
{
    data.clear();
    auto Fail = [&](const char* reason) -> BOOL {
        if (why)
            *why = reason;
        return FALSE;
    };
    if (!name)
        return Fail("no such member");
    Fd fd(plat::OpenFile(m_strPath, O_RDONLY));
    if (fd.Get() < 0)
    {
        const int err = errno;
        // A missing group file is common (the name may be a plain file); anything else is told.
        if (err != ENOENT)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::ReadMember", "Opening %s failed with %d (%s)",
                           m_strPath.c_str(), err, plat::FileErrorText(err));
        }
        return Fail(plat::FileErrorText(err));
    }
    std::vector<Entry> entries;
    uint64_t size = 0;
    if (ReadDirectory(fd.Get(), entries, size) != Status::Ok)
        return Fail("the group file is damaged");
    // Goes from the end, so the last of several entries with the same name wins. AddData appends,
    // which makes that the newest.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (it->name == name)
        {
            data.resize(static_cast<size_t>(it->length));
            if (!data.empty() && !ReadAt(fd.Get(), data.data(), data.size(), it->offset))
            {
                data.clear();
                return Fail("the group file is damaged");
            }
            return TRUE;
        }
    }
    return Fail("no such member");
}

// A missing group gives FALSE just like a damaged one, while an existing empty file gives TRUE and
// no entries.
BOOL CKxGroupFile::GetMembers(std::vector<Entry>& entries) const
{
    return Load(entries, nullptr) == Status::Ok ? TRUE : FALSE;
}

// On failure output receives the name itself, cut to size if needed, so a caller can go on with it
// as a plain path. The FALSE result tells the two cases apart.
BOOL CKxGroupFile::Extract(const char* name, char* output, int size)
{
    auto fallBack = [&]() -> BOOL {
        if (output && size > 0)
        {
            std::snprintf(output, static_cast<size_t>(size), "%s", name ? name : "");
        }
        return FALSE;
    };
    std::vector<BYTE> data;
    if (!ReadMember(name, data))
        return fallBack();
    // Created by the first extraction that finds its member and kept in the object, so later ones
    // share the folder.
    if (!m_tempDir)
        m_tempDir = std::make_unique<plat::TempDir>();
    if (!m_tempDir->IsValid())
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Extract", "No temporary folder (%d)", errno);
        return fallBack();
    }
    char file[16];
    // The counter gives each extraction its own name: 0 becomes 00000000.TMP and 26 becomes
    // 0000001A.TMP. That is 12 characters and the terminator, which fits in file.
    std::snprintf(file, sizeof file, "%08X.TMP", static_cast<unsigned>(m_nTempCounter++));
    std::string path = plat::JoinPath(m_tempDir->Path(), file);
    // Checked before the file is created, so a buffer that is too small leaves nothing behind. The
    // terminator counts: a path of 20 characters needs a size of 21.
    if (!output || size <= 0 || path.size() >= static_cast<size_t>(size))
        return fallBack();
    // Our own folder, and never an existing file or a link.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.Get() >= 0;
    size_t done = 0;
    while (ok && done < data.size())
    {
        ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that stores 0 bytes is taken as failure too; otherwise the loop could repeat
        // without end.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    if (!ok)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::Extract", "Writing %s failed with %d", path.c_str(), errno);
        ::unlink(path.c_str());
        return fallBack();
    }
    std::snprintf(output, static_cast<size_t>(size), "%s", path.c_str());
    return TRUE;
}
