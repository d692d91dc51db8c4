// The port list of the Options dialog over a made-up tty class folder and port map.
#include "console/alert/AlarmPorts.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"
#include "platform/Ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

KX_BUILD_STAMP();

namespace {

using Names = std::vector<std::string>;

void AddTty(const std::string& root, const char* name, bool device, const char* type = nullptr)
{
    const std::string dir = plat::JoinPath(root, name);
    ASSERT_TRUE(plat::MakeDirs(dir));
    if (device) {
        ASSERT_EQ(0, ::symlink(root.c_str(), plat::JoinPath(dir, "device").c_str()));
    }
    if (type) {
        ASSERT_TRUE(plat::WriteFileAtomic(plat::JoinPath(dir, "type"), type, std::strlen(type)));
    }
}

TEST(AlarmPorts, MappedNamesThenSerialPortsWithAUart)
{
    plat::TempDir dir;
    const std::string tty = plat::JoinPath(dir.Path(), "tty");
    AddTty(tty, "ttyS0", true, "4\n");
    AddTty(tty, "ttyS1", true, "0\n");   // no UART answered
    AddTty(tty, "ttyS10", true);         // no type file: taken
    AddTty(tty, "ttyS2", true, "4\n");
    AddTty(tty, "ttyS3", false, "4\n");  // no device
    AddTty(tty, "ttyUSB0", true, "4\n"); // named through the map only
    AddTty(tty, "ttySx", true, "4\n");
    AddTty(tty, "ttyS256", true, "4\n"); // beyond COM256

    const std::string ini = plat::JoinPath(dir.Path(), "logger.ini");
    EXPECT_EQ((Names{"COM1", "COM3", "COM11"}), KxEnumComPorts(ini, tty)); // no ini yet
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM9", "/dev/ttyUSB0"));
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "GPS", "/dev/ttyUSB1"));
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "com3", "/dev/ttyS2"));
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM5", ""));
    EXPECT_EQ((Names{"COM9", "COM3", "COM1", "COM11"}), KxEnumComPorts(ini, tty));
    EXPECT_EQ((Names{"COM9", "COM3"}), KxEnumComPorts(ini, plat::JoinPath(dir.Path(), "none")));
}

} // namespace
