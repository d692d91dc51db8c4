// The wave reader on arbitrary bytes: chunk walk, load and conversion to the call format.
#include "console/phone/KxWaveFile.h"
#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    KxWaveLayout layout;
    const bool scanned = KxScanWave(data, size, layout, nullptr);
    if (scanned && (layout.dataOffset > size || layout.dataSize > size - layout.dataOffset || layout.dataSize == 0))
        std::abort();
    CKxWaveFile w;
    if (w.LoadImage(data, size) != scanned)
        std::abort();
    if (w.ConvertToPCM()) {
        if (!w.IsCallFormat() || w.Samples().size() * 2 != w.Size())
            std::abort();
    }
    return 0;
}
