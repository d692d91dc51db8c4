// What a site costs in open files: its events none, each line thread its wake-up
// descriptor, each open port its own; and a build that runs out of them fails whole.
#include "site/array/SensorArray.h"

#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "core/net/KxNetSocket.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/kit/OpenFiles.h"
#include "tests/kit/PtyPair.h"
#include "tools/setupwriter/SiteDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

struct Notes : OFNS::ISetupNotifier
{
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

struct Mix
{
    int kxs = 0;       // on multi-drop lines, with the TQMs
    int tqm = 0;
    int contacts = 0;  // dry contacts, 4 a line
    int singleKxs = 0; // each on a line of its own, ports COM1.. in the port map
    int perLine = 100; // sensors a multi-drop line
};

std::string SiteText(const Mix& mix)
{
    std::string devices, body;
    int port = 0;
    auto add = [&](const std::string& name, const std::string& text) {
        devices += (devices.empty() ? "" : ",") + name;
        body += "[" + name + "]\n" + text + "\n";
    };
    auto at = [](int s) {
        return "X=" + std::to_string(10 + (s * 37) % 980) + "\nY=" + std::to_string(10 + (s * 53) % 730) + "\n";
    };
    int s = 0;
    for (int i = 0; i < mix.singleKxs; ++i, ++s) {
        const std::string line = "SL" + std::to_string(i);
        add(line, "Type=Socket\nLineKind=single-kxs\nPort=COM" + std::to_string(++port) + "\nPin0=line-single-kxs\n");
        add("S" + std::to_string(s), "Type=KXS\nName=S" + std::to_string(s) + "\n" + at(s) +
                                         "LineKind=1\nRange=100\nPin0=line-single-kxs > " + line + ":0\n");
    }
    for (int i = 0; i < mix.kxs + mix.tqm; ++i, ++s) {
        const std::string line = "MD" + std::to_string(i / mix.perLine);
        if (i % mix.perLine == 0)
            add(line, "Type=Socket\nLineKind=multidrop\nPort=COM" + std::to_string(++port) + "\nBaud=19200\nPin0=line-md\n");
        add("S" + std::to_string(s), std::string(i < mix.kxs ? "Type=KXS\nRange=100\n" : "Type=TQM\n") + "Name=S" +
                                         std::to_string(s) + "\n" + at(s) + "Address=" + std::to_string(i % mix.perLine + 1) +
                                         "\nPin0=line-md > " + line + ":0\n");
    }
    for (int i = 0; i < mix.contacts; ++i, ++s) {
        const std::string line = "DC" + std::to_string(i / 4);
        if (i % 4 == 0)
            add(line, "Type=Socket\nLineKind=rs232-dc\nPort=COM" + std::to_string(++port) +
                          "\nPin0=dc-input #0\nPin1=dc-input #1\nPin2=dc-input #2\nPin3=dc-input #3\n");
        add("S" + std::to_string(s), "Type=DryContacts\nName=S" + std::to_string(s) + "\n" + at(s) + "Pin0=dc-sensor #" +
                                         std::to_string(i % 4) + " set=1 > " + line + ":" + std::to_string(i % 4) + "\n");
    }
    return "[Site]\nTitle=Descriptors\nWorldWidth=1000\nBackground=map.bmp\nDevices=" + devices +
           "\n\n[Map]\nWidth=1000\nHeight=750\n\n" + body;
}

class SiteFile
{
public:
    explicit SiteFile(const Mix& mix)
    {
        setupwriter::SiteDescription site;
        std::string error;
        ok = setupwriter::BuildSiteFromText(SiteText(mix), m_dir.Path(), site, error) &&
             setupwriter::WriteSite(site, Path(), error);
        EXPECT_TRUE(ok) << error;
    }
    std::string Path() const { return plat::JoinPath(m_dir.Path(), "setup.kxs"); }
    std::string Folder() const { return m_dir.Path(); }
    bool ok = false;

private:
    plat::TempDir m_dir;
};

} // namespace

// A few hundred sensors of every kind, their lines running as at start-up: at most two
// open files a sensor (before, each queue's event held one: ten a KXS, four a TQM).
TEST(SiteDescriptors, AMixedSiteCostsAtMostTwoOpenFilesASensor)
{
    Mix mix;
    mix.kxs = 150;
    mix.tqm = 90;
    mix.contacts = 52;
    mix.singleKxs = 8;
    const int sensors = mix.kxs + mix.tqm + mix.contacts + mix.singleKxs;
    SiteFile file(mix);
    ASSERT_TRUE(file.ok);
    // The one-sensor lines poll real ports: pty slaves.
    std::vector<std::unique_ptr<kit::PtyPair>> ptys;
    const std::string ports = plat::JoinPath(file.Folder(), "ports.ini");
    for (int i = 0; i < mix.singleKxs; ++i) {
        ptys.push_back(std::make_unique<kit::PtyPair>());
        ASSERT_TRUE(ptys.back()->IsValid());
        plat::IniWriteString(ports, "PORTS", "COM" + std::to_string(i + 1), ptys.back()->Path());
    }
    KxSetPortMapFile(ports);
    CKxLogCapture log(0);
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    const int before = kit::OpenFileCount();
    {
        CSensorArray site;
        site.SetEventQueue(&queue);
        ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
        site.ActivateLines(0);
        EXPECT_EQ(site.GetSensorCount(), sensors);
        EXPECT_EQ(site.GetLineCount(), 8 + 3 + 13);
        const int opened = kit::OpenFileCount() - before;
        EXPECT_GT(opened, 0);
        EXPECT_LE(opened, 2 * sensors) << opened << " open files for " << sensors << " sensors";
        // A one-sensor line is the dearest: its port and its thread's wake-up.
        EXPECT_LE(opened, 2 * mix.singleKxs + 3 + 13 + 4) << "more than a port and a wake-up a line";
    }
    KxSetPortMapFile("");
    EXPECT_EQ(kit::OpenFileCount(), before); // all given back with the site
}

// A process whose limit leaves no room for the lines' descriptors: the build fails
// with its reason, logged and told, and leaves no line running.
TEST(SiteDescriptors, ALoadThatRunsOutOfOpenFilesFails)
{
    Mix mix;
    mix.kxs = 200;
    mix.perLine = 10; // 20 lines, a thread each
    SiteFile file(mix);
    ASSERT_TRUE(file.ok);
    const int r = kit::InChild([&] {
        CKxLogCapture log(0);
        Notes notes;
        CEventQueue queue(KX_EVENT_QUEUE_SIZE);
        CSensorArray site;
        site.SetEventQueue(&queue);
        site.SetNotifier(&notes);
        if (!kit::LimitOpenFiles(6))
            return 10;
        if (site.Load(file.Path(), 0, nullptr, 1) != 0)
            return 11;
        if (log.Count("CSensorArray::Load", "Out of open files (limit ") != 1 ||
            log.Count("CSensorArray::Load", "the site cannot run whole") != 1)
            return 12;
        if (log.Count("CKxThread::Start", "Can't make the thread's wake-up descriptor") < 1)
            return 13;
        if (notes.shown.empty() || notes.shown.back().find("Out of open files") == std::string::npos)
            return 14;
        for (int i = 0; i < site.GetLineCount(); ++i)
            if (auto* net = dynamic_cast<CKxNetSocket*>(site.GetLine(i)); net && net->IsRunning())
                return 15;
        return 0;
    });
    EXPECT_EQ(r, 0) << "10 no limit, 11 the load went on, 12 no reason logged, 13 no thread line, "
                       "14 not told, 15 a line still runs";
}
