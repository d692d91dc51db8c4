// The registry store's file parser on arbitrary bytes, as they come and with a good
// checksum added, so that the records behind the checksum are reached too.
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void Check(const std::vector<uint8_t>& bytes)
{
    std::map<std::string, std::vector<uint8_t>> values;
    const bool ok = plat::RegistryStore::Parse(bytes, values);
    if (!ok && !values.empty())
        std::abort(); // a damaged file must yield nothing
    size_t total = 0;
    for (const auto& [id, value] : values)
        total += id.size() + value.size();
    if (total > bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    Check(bytes);
    const uint32_t crc = Crc32(data, size);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Check(bytes);
    return 0;
}
