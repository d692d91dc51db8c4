// ovra-sim: plays a field device behind its wire protocol, on a fresh pty (whose name it
// prints) or on a real serial port, until interrupted.
//
// Adding a device mode: write the model (a kit::SimModel) in tools/sim, declare its
// factory in a header included below, and add one line to kModes.
#include "platform/SerialPort.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/dunmere/SimDunmereCamera.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/ptz/makes_SimFactory.h"
#include "tools/sim/tqm/SimTqmSensor.h"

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

namespace {

struct SimOptions
{
    std::vector<int> addresses; // --address N (repeatable); empty = every address
    bool echo = false;          // --echo: the two-wire bus hears the request first
    std::string script;         // --script FILE
};

using Factory = std::function<std::unique_ptr<kit::SimModel>(const SimOptions&)>;

struct SimMode
{
    const char* name;
    const char* help;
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

const SimMode kModes[] = {
    {"md-echo", "multi-drop device answering each request with its own payload",
     [](const SimOptions& o) {
         auto m = std::make_unique<kit::MdEchoModel>(o.addresses);
         m->SetEcho(o.echo);
         return std::unique_ptr<kit::SimModel>(std::move(m));
     }},
    {"script", "answers the exchanges of a scenario file (--script FILE)", MakeScript},
    {"kxs", "KXS scanning sensor (--address N, default 5; --script: a KXS scenario)", [](const SimOptions& o) { return sim::MakeKxsSensor(o.addresses.empty() ? 5 : o.addresses[0], o.script, o.echo); }},
    {"tqm", "TQM distance sensor (--address N, default 5; --script: lines \"FRACTION POLLS\", \"quiet N\", \"status B\", \"word W\"; else a walking target)", [](const SimOptions& o) { return sim::MakeTqmSensor(o.addresses.empty() ? 5 : o.addresses[0], o.script, o.echo); }},
    {"pelco", "Pelco-D camera at 2400 baud (--address N, default 1)", [](const SimOptions& o) { return sim::MakePelcoCamera(o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"ad", "American Dynamics camera at 4800 baud (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("ad", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"mic1300", "MIC1-300 camera at 9600 8O1 (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("mic1300", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"pg3ad", "Philips G3 AutoDome camera at 9600 baud (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("pg3ad", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"tks576", "JVC TK-S576 camera at 9600 8E1 (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("tks576", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"vicon", "Vicon S2000 camera at 19200 baud (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("vicon", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"selvik", "Selvik camera at 4800 baud (--address N, default 1)", [](const SimOptions& o) { return sim::MakePtzMakeCamera("selvik", o.addresses.empty() ? 1 : o.addresses[0], o.echo); }},
    {"dunmere", "Dunmere camera with Doppler radar on the multi-drop bus (--address N, default 5; an alarm every 5 s while the radar is on)", [](const SimOptions& o) { return sim::MakeDunmereCamera(o.addresses.empty() ? 5 : o.addresses[0], o.echo); }},
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: ovra-sim MODE [--port DEVICE] [--baud N] [--address N]... [--echo] [--script FILE]\n"
                 "Without --port a pty is made and its name printed.\nModes:\n");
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
    int baud = 9600;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue)
            port = argv[++i];
        else if (a == "--baud" && hasValue)
            baud = std::atoi(argv[++i]);
        else if (a == "--address" && hasValue)
            opt.addresses.push_back(std::atoi(argv[++i]));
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

    std::unique_ptr<kit::PtyPair> pty;
    plat::SerialPort serial;
    int fd = -1;
    if (port.empty()) {
        pty = std::make_unique<kit::PtyPair>();
        if (!pty->IsValid()) {
            std::fprintf(stderr, "cannot make a pty\n");
            return 1;
        }
        fd = pty->MasterFd();
        std::printf("port: %s\n", pty->SlavePath().c_str());
    } else {
        plat::SerialSettings s;
        s.baud = baud;
        plat::SerialOpenError err = plat::SerialOpenError::None;
        if (!serial.Open(port, s, &err)) {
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
