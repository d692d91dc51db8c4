// File-backed stand-in for the registry values the console keeps under
// HKEY_CURRENT_USER "Software" "Tarnvel\OVRA": binary values, exact bytes kept,
// one file of mode 0600 in the config folder, replaced atomically on every write.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class RegistryStore
{
public:
    // The store file; by default "registry.dat" in the config folder.
    explicit RegistryStore(std::string path = std::string());

    // key is the subkey path ("Software\\Tarnvel\\OVRA"), compared without case.
    bool Read(const std::string& key, const std::string& name, std::vector<uint8_t>& out);
    bool Read(const std::string& key, const std::string& name, void* data, size_t size);
    bool Write(const std::string& key, const std::string& name, const void* data, size_t size);
    bool Delete(const std::string& key, const std::string& name);
    const std::string& Path() const { return m_path; }

    // Parsing of the stored bytes, exposed for the fuzz target; false on a damaged file.
    static bool Parse(const std::vector<uint8_t>& bytes,
                      std::map<std::string, std::vector<uint8_t>>& values);

private:
    bool LoadLocked();
    bool SaveLocked();
    bool PrepareWriteLocked();

    std::string m_path;
    std::mutex m_mutex;
    std::map<std::string, std::vector<uint8_t>> m_values; // "key\nname", lower-cased key
    bool m_damaged = false; // the file is there but its contents are unusable
};

} // namespace plat
