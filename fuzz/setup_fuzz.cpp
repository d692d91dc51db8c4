// The setup-file reader on arbitrary bytes: the unpacked archive as the factory reads
// it, the title block decoder and the background picture's size.
#include "core/base/KxLogCapture.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"
#include "site/config/ProtectedString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Errors are the normal case here; keep them out of any log file.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OFNS::CObjectFactory factory;
    factory.LoadFromBytes(data, size, "");
    std::string title;
    factory.GetProtectedString(title);
    for (int t = 0; t < OFNS::OF_TYPE_COUNT; ++t)
        for (const auto& d : factory.GetGroup(t).objects)
            for (const OFNS::COFPin& pin : d->m_pins)
                for (const OFNS::OF_LINK& l : pin.m_links)
                    (void)factory.GetLinkedPin(l);
    for (const auto& socket : factory.GetGroup(OFNS::OF_TYPE_SOCKET).objects)
        if (factory.GetLineDevices(*socket).size() > 100000)
            std::abort();

    const std::string decoded = OFNS::DecodeProtectedBlock(data, size);
    if (decoded.size() > OFNS::kProtectedBlockSize)
        std::abort();

    // The background picture's headers, as the group file hands them over.
    int width = 0;
    int height = 0;
    if (OFNS::MeasureBitmap(data, size, width, height) && (width <= 0 || height <= 0))
        std::abort();
    return 0;
}
