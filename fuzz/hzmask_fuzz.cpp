// The hidden-zone schedule file reader on arbitrary bytes, as they come and with a good
// check sum added so that the entries behind it are reached. What it accepts must be
// in range and written back byte for byte.
#include "platform/Files.h"
#include "schedule/KxMaskSchedule.h"

#include "core/base/KxLogger.h"

#include <cstdlib>

KX_BUILD_STAMP();

namespace {

void Check(const std::vector<uint8_t>& bytes)
{
    std::vector<MASK_ENTRY> entries;
    std::string why;
    const bool ok = CKxMaskSchedule::Parse(bytes.data(), bytes.size(), entries, why);
    if (!ok) {
        if (!entries.empty())
            std::abort(); // a refused file yields nothing
        return;
    }
    for (const MASK_ENTRY& e : entries)
        if (!CKxMaskSchedule::IsValid(e))
            std::abort();
    if (CKxMaskSchedule::Serialize(entries) != bytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    Check(bytes);
    const uint32_t crc = plat::Crc32(data, size);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Check(bytes);
    return 0;
}
