// The store file, all integers little-endian:
//   "OVRG"            magic
//   u32 version       1
//   u32 count         number of values
//   count times:      u32 n, n bytes of "key\nname" (both lower-case),
//                     u32 m, m bytes of the value
//   u32 crc           CRC-32 (IEEE) of every byte before it
// Parse checks every length against the bytes that are really there, rejects
// duplicates, trailing bytes and a bad checksum; a damaged file yields no values.
#include "platform/Registry.h"

#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

constexpr uint8_t kMagic[4] = {'O', 'V', 'R', 'G'};
constexpr uint32_t kVersion = 1;
constexpr size_t kMaxFileSize = 64u << 20;
constexpr size_t kMaxNameSize = 4096;
constexpr size_t kMaxValueSize = 16u << 20;

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool GetU32(const std::vector<uint8_t>& in, size_t& pos, size_t end, uint32_t& v)
{
    if (end - pos < 4)
        return false;
    v = static_cast<uint32_t>(in[pos]) | (static_cast<uint32_t>(in[pos + 1]) << 8)
        | (static_cast<uint32_t>(in[pos + 2]) << 16) | (static_cast<uint32_t>(in[pos + 3]) << 24);
    pos += 4;
    return true;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Keys and names that could not be stored unambiguously are refused.
bool MakeId(const std::string& key, const std::string& name, std::string& id)
{
    if (key.size() > kMaxNameSize || name.size() > kMaxNameSize)
        return false;
    if (key.find_first_of(std::string("\n\0", 2)) != std::string::npos
        || name.find_first_of(std::string("\n\0", 2)) != std::string::npos)
        return false;
    // "Software\Tarnvel\OVRA" and "software\tarnvel\ovra\" name the same key.
    size_t b = key.find_first_not_of('\\');
    size_t e = key.find_last_not_of('\\');
    const std::string k = b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
    id = Lower(k) + "\n" + Lower(name);
    return true;
}

bool ValidId(const std::string& id)
{
    const size_t nl = id.find('\n');
    return nl != std::string::npos && id.find('\n', nl + 1) == std::string::npos
           && id.find('\0') == std::string::npos && Lower(id) == id;
}

} // namespace

RegistryStore::RegistryStore(std::string path)
    : m_path(std::move(path))
{
    if (m_path.empty())
        m_path = JoinPath(ConfigDir(), "registry.dat");
}

bool RegistryStore::Parse(const std::vector<uint8_t>& bytes,
                          std::map<std::string, std::vector<uint8_t>>& values)
{
    values.clear();
    if (bytes.size() < 16 || bytes.size() > kMaxFileSize || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return false;
    const size_t end = bytes.size() - 4;
    size_t crcPos = end;
    uint32_t crc = 0;
    GetU32(bytes, crcPos, bytes.size(), crc);
    if (crc != Crc32(bytes.data(), end))
        return false;

    size_t pos = 4;
    uint32_t version = 0;
    uint32_t count = 0;
    if (!GetU32(bytes, pos, end, version) || version != kVersion || !GetU32(bytes, pos, end, count))
        return false;
    std::map<std::string, std::vector<uint8_t>> parsed;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        if (!GetU32(bytes, pos, end, n) || n > kMaxNameSize * 2 + 1 || end - pos < n)
            return false;
        std::string id(reinterpret_cast<const char*>(bytes.data() + pos), n);
        pos += n;
        uint32_t m = 0;
        if (!GetU32(bytes, pos, end, m) || m > kMaxValueSize || end - pos < m)
            return false;
        if (!ValidId(id) || parsed.count(id) != 0)
            return false;
        parsed.emplace(std::move(id), std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                                           bytes.begin() + static_cast<std::ptrdiff_t>(pos + m)));
        pos += m;
    }
    if (pos != end)
        return false;
    values = std::move(parsed);
    return true;
}

bool RegistryStore::LoadLocked()
{
    m_values.clear();
    m_damaged = false;
    std::vector<uint8_t> bytes;
    if (!ReadFile(m_path, bytes, kMaxFileSize)) {
        if (errno == ENOENT)
            return true; // no store yet: every value is missing
        m_damaged = errno == EFBIG;
        return false;
    }
    if (!Parse(bytes, m_values)) {
        m_damaged = true;
        return false;
    }
    return true;
}

bool RegistryStore::SaveLocked()
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    PutU32(out, kVersion);
    PutU32(out, static_cast<uint32_t>(m_values.size()));
    for (const auto& [id, data] : m_values) {
        PutU32(out, static_cast<uint32_t>(id.size()));
        out.insert(out.end(), id.begin(), id.end());
        PutU32(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (out.size() + 4 > kMaxFileSize)
        return false;
    PutU32(out, Crc32(out.data(), out.size()));
    return WriteFileAtomic(m_path, out, 0600);
}

// Loads the current file before a change. A damaged file is moved aside to
// "<path>.bad" so that the change can be stored without losing the evidence; a
// file that merely could not be read is never replaced.
bool RegistryStore::PrepareWriteLocked()
{
    if (LoadLocked())
        return true;
    if (!m_damaged)
        return false;
    const std::string aside = m_path + ".bad";
    if (std::rename(m_path.c_str(), aside.c_str()) != 0)
        return false;
    m_values.clear();
    m_damaged = false;
    return true;
}

bool RegistryStore::Read(const std::string& key, const std::string& name, std::vector<uint8_t>& out)
{
    std::string id;
    if (!MakeId(key, name, id))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!LoadLocked())
        return false;
    const auto it = m_values.find(id);
    if (it == m_values.end())
        return false;
    out = it->second;
    return true;
}

// As the registry query: a stored value larger than the buffer fails and leaves the
// buffer untouched; a shorter one fills only the buffer's first bytes.
bool RegistryStore::Read(const std::string& key, const std::string& name, void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    std::vector<uint8_t> value;
    if (!Read(key, name, value) || value.size() > size)
        return false;
    if (!value.empty())
        std::memcpy(data, value.data(), value.size());
    return true;
}

bool RegistryStore::Write(const std::string& key, const std::string& name, const void* data, size_t size)
{
    std::string id;
    if (!MakeId(key, name, id) || (data == nullptr && size != 0) || size > kMaxValueSize)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PrepareWriteLocked())
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    m_values[id] = size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + size);
    return SaveLocked();
}

bool RegistryStore::Delete(const std::string& key, const std::string& name)
{
    std::string id;
    if (!MakeId(key, name, id))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PrepareWriteLocked())
        return false;
    if (m_values.erase(id) == 0)
        return false;
    return SaveLocked();
}

} // namespace plat
