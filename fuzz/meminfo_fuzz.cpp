// The Statistic dialog's reading of the memory figures file, on arbitrary bytes.
#include "console/dialogs/StatisticDlg.h"
#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    const MEMORY_STATUS m = CStatisticDlg::ParseMemInfo(reinterpret_cast<const char*>(data), size);
    if (m.availPhys < -1 || m.availPageFile < -1 || m.availVirtual < -1)
        __builtin_trap();
    return 0;
}
