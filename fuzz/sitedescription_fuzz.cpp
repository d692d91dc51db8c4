// The setup writer's site description: any text as the ini, built into a site, and the
// setup bytes of what was built read back by the console's reader.
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "site/config/ObjectFactory.h"
#include "tools/setupwriter/SiteDescription.h"

#include <cstdint>
#include <string>

namespace {
plat::TempDir* g_dir = nullptr; // an empty folder: pictures named relative to it are missing
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    static plat::TempDir dir;
    g_dir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    setupwriter::SiteDescription site;
    std::string error;
    if (!setupwriter::BuildSiteFromText(text, g_dir->Path(), site, error) || !site.factory)
        return 0;
    const std::vector<uint8_t> bytes = setupwriter::StoreSetup(*site.factory);
    OFNS::CObjectFactory back;
    if (!back.LoadFromBytes(bytes.data(), bytes.size(), ""))
        __builtin_trap(); // what the writer stores, the console must read
    return 0;
}
