/*
 * Checks the single-instance rule with real processes: two forked children and then the parent
 * start the application on one lock directory. Pipes fix the order, so the second child starts
 * only after the first has reached its dialog factory, and the first ends only when the parent
 * writes to it. The children report through their exit codes, and the second also leaves its
 * warning text in a file.
 */
#include "console/app/HalvernApp.h"
#include "console/app/HalvernDlg.h"

#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

// Reaps the child. A failed wait or a death by signal gives -1, which no real exit code (0 to 255)
// can equal.
int WaitExit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Two processes: the second start is refused with its warning while the first runs on.
TEST(HalvernApp, SecondStartRefusedWhileTheFirstRuns)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);

    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        CHalvernApp app;
        CHalvernApp::OPTIONS o;
        o.lockDir = dir.Path();
        // Codes 9, 8 and 7 each mark one wrong path. _Exit runs no destructors, so the child's
        // copy of dir is never destroyed.
        o.warn = [](const std::string&) { std::_Exit(9); };
        app.InitInstance(o, [&]() -> std::unique_ptr<CHalvernDlg> {
            char c = 'r';
            (void)!::write(up[1], &c, 1);
            (void)!::read(down[0], &c, 1); // runs until the test lets it end
            std::_Exit(0);
        });
        std::_Exit(8);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);

    const std::string said = plat::JoinPath(dir.Path(), "warning");
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        CHalvernApp app;
        CHalvernApp::OPTIONS o;
        o.lockDir = dir.Path();
        // The temporary stream closes within this statement; _Exit would not flush it later.
        o.warn = [&](const std::string& text) { std::ofstream(said) << text; };
        const int status = app.InitInstance(o, []() -> std::unique_ptr<CHalvernDlg> { std::_Exit(7); });
        std::_Exit(status);
    }
    EXPECT_EQ(WaitExit(second), 1);
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Another copy of program already started!");

    // The first is untouched and ends normally.
    EXPECT_EQ(::kill(first, 0), 0);
    ASSERT_EQ(::write(down[1], "x", 1), 1);
    EXPECT_EQ(WaitExit(first), 0);

    // Once it is gone the next start gets the lock.
    CHalvernApp app;
    CHalvernApp::OPTIONS o;
    o.lockDir = dir.Path();
    // A null dialog also ends in status 1, like a refusal, so only this flag shows that the
    // factory was reached.
    bool made = false;
    EXPECT_EQ(app.InitInstance(o, [&]() -> std::unique_ptr<CHalvernDlg> {
        made = true;
        return nullptr;
    }),
              1);
    EXPECT_TRUE(made);
    for (int fd : {up[0], up[1], down[0], down[1]})
        ::close(fd);
}
