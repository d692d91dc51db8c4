// Paths and file helpers: where OVRA's files live, atomic replacement, private temp folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Absolute path of the running executable (procfs self/exe); empty on failure.
std::string ModulePath();
std::string ModuleDir();
// The files that ship with the programs, as installed: the data folder of the install
// (share/ovra) found from the executable's folder; empty when that is unknown.
std::string ShippedDir();
// $XDG_CONFIG_HOME/Tarnvel/OVRA (or ~/.config/...); created with mode 0700 when missing.
std::string ConfigDir();
// $XDG_DATA_HOME/Tarnvel/OVRA (or ~/.local/share/...); created when missing.
std::string DataDir();
// $XDG_RUNTIME_DIR (or the config folder when unset).
std::string RuntimeDir();
// The folders can be moved for tests; empty restores the default.
void SetConfigDirOverride(const std::string& dir);
void SetDataDirOverride(const std::string& dir);

bool IsDirWritable(const std::string& dir);
bool MakeDirs(const std::string& dir, unsigned mode = 0700);
std::string ReplaceExtension(const std::string& path, std::string_view ext); // ext with dot
std::string JoinPath(const std::string& a, const std::string& b);
// The folder holding path: "." for a bare name, "/" for one at the root.
std::string ParentDir(const std::string& path);

// CRC-32 (IEEE 802.3, the zip polynomial) of the bytes; the stored files' check sum.
uint32_t Crc32(const void* data, size_t size);

// Writes every byte, going on after short writes and signals; false on an error.
bool WriteAll(int fd, const void* data, size_t size);

// Opens a file without ever waiting on it and keeps it only when it is a regular file:
// a FIFO, a device or a folder named where a file belongs is refused at once. flags are
// open(2)'s (O_CLOEXEC and O_NOCTTY are added; O_NONBLOCK is used for the open only).
// Returns the descriptor, or -1 with errno: EISDIR for a folder, EINVAL for any other
// kind that is not a regular file.
int OpenFile(const std::string& path, int flags, unsigned mode = 0644);
// The reason a file call failed, for a log line ("not a regular file" for OpenFile's EINVAL).
const char* FileErrorText(int err);

// Read through OpenFile, so the same kinds are refused.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
// As above, but fails (errno EFBIG) for a file larger than maxSize bytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t maxSize);
// Writes a temporary file in the same folder, fsyncs and renames it over path.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode = 0644);
inline bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data, unsigned mode = 0644)
{
    return WriteFileAtomic(path, data.data(), data.size(), mode);
}

// A private folder made with mkdtemp; removed with its files by the destructor.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    bool IsValid() const { return !m_path.empty(); }

private:
    std::string m_path;
};

} // namespace plat
