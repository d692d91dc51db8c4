// ovra-sim: plays a field device behind its wire protocol, on a fresh pty (whose name it
// prints) or on a real serial port, until interrupted.
//
// Adding a device mode: write the model (a kit::SimModel) in tools/sim, declare its
// factory in a header included below, and add one line to kModes.
#include "drivers/ptz/ad/KxNetDevicePTZAmericanDynamics.h"
#include "drivers/ptz/jvc/KxNetDevicePTZTKS576.h"
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"
#include "drivers/ptz/philips/KxNetDevicePTZPG3AD.h"
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"
#include "drivers/ptz/vicon/KxNetDevicePTZVicon.h"
#include "platform/SerialPort.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/bus/SimMdBus.h"
#include "tools/sim/dunmere/SimDunmereCamera.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/kxs1/SimOneWayKxs.h"
#include "tools/sim/modem/SimVoiceModem.h"
#include "tools/sim/ptz/makes_SimFactory.h"
#include "tools/sim/tqm/SimTqmSensor.h"
#include "tools/sim/vm/SimVideoMatrix.h"
#include "core/base/KxLogger.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

struct SimOptions
{
    std::vector<int> addresses; // --address N (repeatable); empty = every address
    bool echo = false;          // --echo: the two-wire bus hears the request first
    std::string script;         // --script FILE
    std::vector<int> tqms;      // --tqm N (md-bus, repeatable)
};

using Factory = std::function<std::unique_ptr<kit::SimModel>(const SimOptions&)>;

struct SimMode
{
    const char* name;
    const char* help;
    plat::SerialSettings line; // on a real port; --baud changes the rate
    Factory make;
};

bool ParseHex(const std::string& text, kit::Bytes& out)
{
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        char* end = nullptr;
        const long v = std::strtol(tok.c_str(), &end, 16);
        if (!end || *end || v < 0 || v > 255)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Scenario lines: "55 82 05 00 DC -> 55 02 05 00 5C"; '#' starts a comment.
std::unique_ptr<kit::SimModel> MakeScript(const SimOptions& o)
{
    std::ifstream in(o.script);
    if (!in) {
        std::fprintf(stderr, "cannot read scenario %s\n", o.script.c_str());
        return nullptr;
    }
    auto model = std::make_unique<kit::ScriptModel>();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const size_t arrow = line.find("->");
        kit::Bytes request, reply;
        if (arrow == std::string::npos || !ParseHex(line.substr(0, arrow), request) ||
            !ParseHex(line.substr(arrow + 2), reply) || request.empty()) {
            std::fprintf(stderr, "%s:%d: expected \"HEX... -> HEX...\"\n", o.script.c_str(), number);
            return nullptr;
        }
        model->Expect(request, reply);
    }
    return model;
}

int AddressOr(const SimOptions& o, int def) { return o.addresses.empty() ? def : o.addresses[0]; }

Factory PtzMake(const char* make)
{
    return [make](const SimOptions& o) { return sim::MakePtzMakeCamera(make, AddressOr(o, 1), o.echo); };
}

plat::SerialSettings Line(int baud)
{
    plat::SerialSettings s;
    s.baud = baud;
    return s;
}

// The console's own line settings for the make (same parity and stop-bit codes).
plat::SerialSettings Line(const KxPtzLineParams& p)
{
    plat::SerialSettings s;
    s.baud = p.baud;
    s.dataBits = p.dataBits;
    s.parity = p.parity;
    s.stopBits = p.stopBits;
    return s;
}

const SimMode kModes[] = {
    {"md-echo", "multi-drop device answering each request with its own payload", Line(9600),
     [](const SimOptions& o) {
         auto m = std::make_unique<kit::MdEchoModel>(o.addresses);
         m->SetEcho(o.echo);
         return std::unique_ptr<kit::SimModel>(std::move(m));
     }},
    {"script", "answers the exchanges of a scenario file (--script FILE)", Line(9600), MakeScript},
    {"kxs", "KXS scanning sensor (--address N, default 5; --script: a KXS scenario)", Line(9600),
     [](const SimOptions& o) { return sim::MakeKxsSensor(AddressOr(o, 5), o.script, o.echo); }},
    {"md-bus",
     "KXS sensors at each --address (default 1 2 3; --script: a KXS scenario for the first) and a TQM at each --tqm N, "
     "all on one multi-drop bus",
     Line(9600),
     [](const SimOptions& o) {
         return sim::MakeMdBus(o.addresses.empty() ? std::vector<int>{1, 2, 3} : o.addresses, o.tqms, o.script, o.echo);
     }},
    {"tqm",
     "TQM distance sensor (--address N, default 5; --script: lines \"FRACTION POLLS\", \"quiet N\", \"status B\", "
     "\"word W\"; else a walking target)",
     Line(9600), [](const SimOptions& o) { return sim::MakeTqmSensor(AddressOr(o, 5), o.script, o.echo); }},
    {"pelco", "Pelco-D camera at 2400 baud (--address N, default 1)", Line(2400), PtzMake("pelco")},
    {"ad", "American Dynamics camera at 4800 baud (--address N, default 1)", Line(KX_PTZ_LINE_AMERICAN_DYNAMICS), PtzMake("ad")},
    {"mic1300", "MIC1-300 camera at 9600 8O1 (--address N, default 1)", Line(KX_PTZ_LINE_MIC1300), PtzMake("mic1300")},
    {"pg3ad", "Philips G3 AutoDome camera at 9600 baud (--address N, default 1)", Line(KX_PTZ_LINE_PG3AD), PtzMake("pg3ad")},
    {"tks576", "JVC TK-S576 camera at 9600 8E1 (--address N, default 1)", Line(KX_PTZ_LINE_TKS576), PtzMake("tks576")},
    {"vicon", "Vicon S2000 camera at 19200 baud (--address N, default 1)", Line(KX_PTZ_LINE_VICON), PtzMake("vicon")},
    {"selvik", "Selvik camera at 4800 baud (--address N, default 1)", Line(KX_PTZ_LINE_SELVIK), PtzMake("selvik")},
    {"dunmere",
     "Dunmere camera with Doppler radar on the multi-drop bus (--address N, default 5; an alarm every 5 s while the "
     "radar is on)",
     Line(9600), [](const SimOptions& o) { return sim::MakeDunmereCamera(AddressOr(o, 5), o.echo); }},
    {"vm", "video matrix 8x4 at 9600 baud (--address N..., default all; --script: route, silence, garbage, bad-check)",
     Line(9600), [](const SimOptions& o) { return sim::MakeVideoMatrix(o.addresses, o.script); }},
    {"kxs1", "one-way KXS sensor at 19200 7N1 (--script: report, raw, silence, garbage, repeat; else a walking target)",
     sim::OneWayKxsLine(), [](const SimOptions& o) { return sim::MakeOneWayKxs(o.script); }},
    {"voice-modem", "AT voice modem at 115200 baud: answers every dial, presses key 1 after 0.1 s of sound",
     Line(115200), [](const SimOptions&) { return sim::MakeVoiceModem(); }},
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: ovra-sim MODE [--port DEVICE | --link PATH] [--baud N] [--address N]... [--echo] [--script FILE]\n"
                 "Without --port a pty is made and its name printed; --link also names it through PATH, a\n"
                 "link made anew at each start, which a console follows when the simulator is restarted.\n"
                 "Modes:\n");
    for (const SimMode& m : kModes)
        std::fprintf(stderr, "  %-10s %s\n", m.name, m.help);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage();
        return argc < 2 ? 2 : 0;
    }
    const SimMode* mode = nullptr;
    for (const SimMode& m : kModes)
        if (!std::strcmp(argv[1], m.name))
            mode = &m;
    if (!mode) {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        Usage();
        return 2;
    }
    SimOptions opt;
    std::string port;
    std::string link;
    plat::SerialSettings line = mode->line;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue)
            port = argv[++i];
        else if (a == "--link" && hasValue)
            link = argv[++i];
        else if (a == "--baud" && hasValue)
            line.baud = std::atoi(argv[++i]);
        else if (a == "--address" && hasValue)
            opt.addresses.push_back(std::atoi(argv[++i]));
        else if (a == "--tqm" && hasValue)
            opt.tqms.push_back(std::atoi(argv[++i]));
        else if (a == "--script" && hasValue)
            opt.script = argv[++i];
        else if (a == "--echo")
            opt.echo = true;
        else {
            std::fprintf(stderr, "bad argument %s\n", a.c_str());
            Usage();
            return 2;
        }
    }
    std::unique_ptr<kit::SimModel> model = mode->make(opt);
    if (!model)
        return 1;

    // Signals are taken by sigwait below, not by handlers.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    if (!port.empty() && !link.empty()) {
        std::fprintf(stderr, "--port and --link exclude each other\n");
        return 2;
    }
    std::unique_ptr<kit::PtyPair> pty;
    std::unique_ptr<kit::ReplugPty> linked;
    plat::SerialPort serial;
    int fd = -1;
    if (!link.empty()) {
        // A console that lost a pty never reopens its number; a link made anew it follows.
        linked = std::make_unique<kit::ReplugPty>(link);
        if (!linked->IsValid()) {
            std::fprintf(stderr, "cannot make a pty behind %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
        fd = linked->Pty()->MasterFd();
        std::printf("port: %s\n", link.c_str());
    } else if (port.empty()) {
        pty = std::make_unique<kit::PtyPair>();
        if (!pty->IsValid()) {
            std::fprintf(stderr, "cannot make a pty\n");
            return 1;
        }
        fd = pty->MasterFd();
        std::printf("port: %s\n", pty->SlavePath().c_str());
    } else {
        plat::SerialOpenError err = plat::SerialOpenError::None;
        if (!serial.Open(port, line, &err)) {
            std::fprintf(stderr, "cannot open %s: %s\n", port.c_str(), plat::SerialOpenErrorText(err));
            return 1;
        }
        fd = serial.Fd();
        std::printf("port: %s\n", port.c_str());
    }
    std::fflush(stdout);

    kit::SimHarness harness(fd, *model);
    if (!harness.Start())
        return 1;
    int sig = 0;
    sigwait(&stop, &sig);
    harness.Stop();
    std::printf("received %zu bytes\n", harness.ReceivedCount());
    return 0;
}
