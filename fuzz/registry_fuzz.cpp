// The registry store's file parser on arbitrary bytes.
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    std::map<std::string, std::vector<uint8_t>> values;
    const bool ok = plat::RegistryStore::Parse(bytes, values);
    if (!ok && !values.empty())
        std::abort(); // a damaged file must yield nothing
    size_t total = 0;
    for (const auto& [id, value] : values)
        total += id.size() + value.size();
    if (total > size)
        std::abort();
    return 0;
}
