// The phone call list reader on arbitrary bytes; what it reads writes back the same.
#include "console/phone/PhoneCallCenter.h"
#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Parses the input, checks every record against the list's limits, then formats the list, parses
// the result and formats it again, so the round trip is judged by comparing two images.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    std::vector<PhoneRecord> list;
    // The result is ignored: whatever reached the list must keep the limits below, even when the
    // reader refused the input.
    KxParsePhoneList(data, size, list, nullptr);
    if (list.size() > static_cast<size_t>(kPhoneListMax))
        std::abort();
    for (const PhoneRecord& r : list) {
        if (r.sensors.size() > static_cast<size_t>(kPhoneSensorsMax) || r.performed != 0)
            std::abort();
        if (std::strlen(r.command.number) >= sizeof r.command.number || r.command.messageVoice[259] != 0)
            std::abort();
    }
    const std::vector<uint8_t> image = KxFormatPhoneList(list);
    std::vector<PhoneRecord> again;
    if (!KxParsePhoneList(image.data(), image.size(), again, nullptr) || again.size() != list.size())
        std::abort();
    if (KxFormatPhoneList(again) != image)
        std::abort();
    return 0;
}
