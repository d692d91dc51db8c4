#pragma once
// A site written from its readable description into a test folder, with its serial
// lines on ptys: the set-up the console's tests, the bench and the headless runner's
// tests share. Header only: its users link ovra_setupwriter_lib, the kit does not.
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/kit/PtyPair.h"
#include "tools/setupwriter/SiteDescription.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace kit {

// The sections the pty sites share, for a test that writes its own [Site] on them: the
// map, and the multi-drop line Bus on COM1.
inline constexpr char kPtySiteMap[] = R"(
[Map]
Width=1000
Height=750
)";

inline constexpr char kPtySiteBus[] = R"(
[Bus]
Type=Socket
Name=Bus
LineKind=multidrop
Port=COM1
Baud=9600
Pin0=line-md
)";

// On Bus the KXS sensors S1 (followed by Cam) and S2 and the TQM Fence at address 4;
// Cam, a Pelco PTZ camera at address 1, on its own line PelcoLine on COM3.
inline constexpr char kPtySiteSensorsAndCamera[] = R"(
[PelcoLine]
Type=Socket
Name=Camera line
LineKind=pelco
Port=COM3
Pin0=line-pelco

[S1]
Type=KXS
Name=S1
X=200
Y=200
Address=1
Range=100
Pin0=line-md > Bus:0
Pin1=camera > Cam:1

[S2]
Type=KXS
Name=S2
X=500
Y=200
Address=2
Range=100
Pin0=line-md > Bus:0

[Fence]
Type=TQM
Name=Fence
X=500
Y=600
Address=4
Range=150
Pin0=line-md > Bus:0

[Cam]
Type=CameraPTZ
Name=Cam
X=250
Y=250
Make=pelco
Address=1
Pin0=line-pelco > PelcoLine:0
Pin1=sensor
)";

// Two KXS sensors, addresses 1 and 2, on Bus.
inline const std::string kTwoKxsPtySite = std::string(R"(
[Site]
Title=Pty site
WorldWidth=400
Background=map.bmp
Devices=Bus,S1,S2
)") + kPtySiteMap + kPtySiteBus + R"(
[S1]
Type=KXS
Name=S1
X=300
Y=300
Address=1
Range=100
Pin0=line-md > Bus:0

[S2]
Type=KXS
Name=S2
X=700
Y=300
Address=2
Range=100
Pin0=line-md > Bus:0
)";

struct PtyPort
{
    PtyPort(const char* n, const PtyPair& pty) : name(n), path(pty.Path()) {}
    PtyPort(const char* n, std::string p) : name(n), path(std::move(p)) {}
    const char* name; // COMn, as the setup file names the port
    std::string path; // the pty (or the link to it) the port points at
};

// Writes folder/setup.kxs with its group file from site, and folder/ports.ini mapping
// each port to its pty's path. Returns the port map's path, or "" with error set.
inline std::string WritePtySite(const std::string& site, const std::string& folder,
                                std::initializer_list<PtyPort> ports, std::string& error)
{
    setupwriter::SiteDescription desc;
    if (!setupwriter::BuildSiteFromText(site, folder, desc, error) ||
        !setupwriter::WriteSite(desc, plat::JoinPath(folder, "setup.kxs"), error))
        return std::string();
    const std::string map = plat::JoinPath(folder, "ports.ini");
    for (const PtyPort& p : ports) {
        if (!plat::IniWriteString(map, "PORTS", p.name, p.path)) {
            error = "cannot write " + map;
            return std::string();
        }
    }
    return map;
}

} // namespace kit
