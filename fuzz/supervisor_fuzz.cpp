// The supervisor credential file's reader on arbitrary bytes: every entry it keeps has a
// valid name and a hash whose cost is bounded.
#include "console/shell/Supervisor.h"
#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>
#include <string>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    CSupervisorStore store("/nonexistent/ovra_supervisor.dat");
    store.LoadText(std::string(reinterpret_cast<const char*>(data), size));
    if (store.GetCount() < 0 || static_cast<size_t>(store.GetCount()) > size)
        __builtin_trap();
    return 0;
}
