// Writes the demo site's phone call list: one spoken call on the demo modem for the
// sensors named on the command line, so a demo alarm makes a phone call.
#include "console/phone/PhoneCallCenter.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstdlib>
#include <string>

KX_BUILD_STAMP();

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ovra_demophone OUT SENSOR_INDEX...\n");
        return 2;
    }
    PhoneRecord r;
    r.modem = 0;
    PHONE_COMMAND& c = r.command;
    c.priority = 5;
    KxCopyText(c.number, sizeof(c.number), "555 0100");
    // Both texts spoken at full volume and the normal rate, as the editor's Test plays them.
    c.welcomeKind = 2;
    KxCopyText(c.welcome, sizeof(c.welcome), "OVRA perimeter console. Press any key.");
    c.welcomeVolume = 100;
    c.welcomeRate = 0;
    c.messageKind = 2;
    KxCopyText(c.message, sizeof(c.message), "Intrusion alarm on the perimeter.");
    c.messageVolume = 100;
    c.messageRate = 0;
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long v = std::strtol(argv[i], &end, 10);
        if (!end || *end || v < 0 || v >= kPhoneSensorsMax) {
            std::fprintf(stderr, "ovra_demophone: bad sensor index '%s'\n", argv[i]);
            return 2;
        }
        r.sensors.push_back(static_cast<int32_t>(v));
    }
    const std::vector<uint8_t> bytes = KxFormatPhoneList({r});
    if (!plat::WriteFileAtomic(argv[1], bytes.data(), bytes.size())) {
        std::fprintf(stderr, "ovra_demophone: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
