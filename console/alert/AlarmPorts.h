// The serial ports the Options dialog offers for the external alarm output.
#pragma once

#include <string>
#include <vector>

// "COMn" names in this order: the COM names that section "PORTS" of the port map
// maps (file order), then COMn for every /dev/ttyS(n-1) that the tty class shows with
// a device behind it (and a UART: its type is not 0), by number; each name once.
// iniPath "" is the logger's ini file; sysTty the tty class folder.
std::vector<std::string> KxEnumComPorts(const std::string& iniPath = std::string(),
                                        const std::string& sysTty = "/sys/class/tty");
