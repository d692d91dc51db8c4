// ovra-sim: plays a field device behind its wire protocol, on a fresh pty (whose name it
// prints) or on a real serial port, until interrupted.
//
// Adding a device mode: write the model (a kit::SimModel) in tools/sim, declare its
// factory in a header included below, and add one line to kFixedModes. A PTZ camera
// make's mode comes from its row in tools/sim/ptz/makes_SimFactory.cpp.
#include "drivers/ptz/PtzMakes.h"
#include "platform/SerialPort.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/bus/SimMdBus.h"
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
    std::string name;
    std::string help;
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

const SimMode kFixedModes[] = {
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
    {"vm", "video matrix 8x4 at 9600 baud (--address N..., default all; --script: route, silence, garbage, bad-check)",
     Line(9600), [](const SimOptions& o) { return sim::MakeVideoMatrix(o.addresses, o.script); }},
    {"kxs1", "one-way KXS sensor at 19200 7N1 (--script: report, raw, silence, garbage, repeat; else a walking target)",
     sim::OneWayKxsLine(), [](const SimOptions& o) { return sim::MakeOneWayKxs(o.script); }},
    {"voice-modem", "AT voice modem at 115200 baud: answers every dial, presses key 1 after 0.1 s of sound",
     Line(115200), [](const SimOptions&) { return sim::MakeVoiceModem(); }},
};

// The fixed modes, then one per simulated camera make.
const std::vector<SimMode>& Modes()
{
    static const std::vector<SimMode> modes = [] {
        std::vector<SimMode> all(std::begin(kFixedModes), std::end(kFixedModes));
        size_t count = 0;
        const sim::PtzSimMake* makes = sim::PtzSimMakes(count);
        for (size_t i = 0; i < count; ++i) {
            const sim::PtzSimMake& m = makes[i];
            const char* title = m.mode;
            for (const KxPtzMake& row : kPtzMakes)
                if (std::string(row.simMode) == m.mode) {
                    title = row.title;
                    break;
                }
            const char parity = m.line.parity == KX_ODDPARITY ? 'O' : m.line.parity == KX_EVENPARITY ? 'E' : 'N';
            char help[300];
            std::snprintf(help, sizeof help, "%s camera at %d %d%c%d%s%s (--address N, default %d)", title, m.line.baud,
                          m.line.dataBits, parity, m.line.stopBits == KX_ONESTOPBIT ? 1 : 2, *m.more ? " " : "",
                          m.more, m.address);
            const int address = m.address;
            auto make = m.make;
            all.push_back({m.mode, help, Line(m.line),
                           [address, make](const SimOptions& o) { return make(AddressOr(o, address), o.echo); }});
        }
        return all;
    }();
    return modes;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: ovra-sim MODE [--port DEVICE | --link PATH] [--baud N] [--address N]... [--echo] [--script FILE]\n"
                 "Without --port a pty is made and its name printed; --link also names it through PATH, a\n"
                 "link made anew at each start, which a console follows when the simulator is restarted.\n"
                 "Modes:\n");
    for (const SimMode& m : Modes())
        std::fprintf(stderr, "  %-10s %s\n", m.name.c_str(), m.help.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage();
        return argc < 2 ? 2 : 0;
    }
    const SimMode* mode = nullptr;
    for (const SimMode& m : Modes())
        if (m.name == argv[1])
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
