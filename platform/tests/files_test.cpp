/*
 * Tests file reading, atomic writing, folder lookup and path handling, mostly against real files
 * in temporary folders. Small helpers look at the disk through system calls directly, so the
 * results do not rest on the tested code alone. Many failures are judged by errno as well as by
 * the return value, so errno has to be read before another call can change it. Environment
 * variables and folder overrides are process-wide, so a test that changes them must not run beside
 * others in the same process.
 */
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Registry.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace plat;

namespace {

// Returns the permission bits including setuid, setgid and sticky, taken from the target if the
// path is a symlink. 0xFFFF marks a failed stat and cannot be a real result, since the mask allows
// at most 07777.
unsigned ModeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// Uses lstat, so a symlink counts as existing even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, unsorted, and a folder that cannot be opened gives
// an empty list. The callers compare with a single expected name, so the order does not matter to
// them.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // Copied before setenv, which may invalidate the pointer from getenv. The flag keeps a
        // variable that was set but empty apart from one that was not set.
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Not copied: the name must outlive the object, as the string literals passed here do.
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(Files, WriteFileAtomicCreatesReplacesAndLeavesNoTemporary)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.IsValid());
    const std::string path = JoinPath(tmp.Path(), "store.dat");
    const std::vector<uint8_t> first = {1, 0, 2, 0, 3};
    ASSERT_TRUE(WriteFileAtomic(path, first, 0600));
    EXPECT_EQ(ModeOf(path), 0600u);
    std::vector<uint8_t> read;
    ASSERT_TRUE(ReadFile(path, read));
    EXPECT_EQ(read, first);

    // Replaces five bytes by three with another mode, so leftover bytes or the old mode would
    // show.
    ASSERT_TRUE(WriteFileAtomic(path, "abc", 3, 0640));
    ASSERT_TRUE(ReadFile(path, read));
    EXPECT_EQ(std::string(read.begin(), read.end()), "abc");
    EXPECT_EQ(ModeOf(path), 0640u);
    ASSERT_TRUE(WriteFileAtomic(path, nullptr, 0));
    ASSERT_TRUE(ReadFile(path, read));
    EXPECT_TRUE(read.empty());
    // The whole folder is listed, so a leftover temporary would show under whatever name it has.
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"store.dat"});
}

TEST(Files, FailedAtomicWriteKeepsTheOldFileAndCleansUp)
{
    TempDir tmp;
    // No such folder.
    EXPECT_FALSE(WriteFileAtomic(JoinPath(tmp.Path(), "missing/x.dat"), "a", 1));
    // The target is a non-empty folder: rename fails, the temporary goes away.
    const std::string dir = JoinPath(tmp.Path(), "busy");
    ASSERT_TRUE(MakeDirs(dir));
    ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "inside"), "x", 1));
    EXPECT_FALSE(WriteFileAtomic(dir, "a", 1));
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"busy"});
    EXPECT_FALSE(WriteFileAtomic("", "a", 1));
}

TEST(Files, ReadFileLimits)
{
    TempDir tmp;
    const std::string path = JoinPath(tmp.Path(), "f");
    ASSERT_TRUE(WriteFileAtomic(path, "0123456789", 10));
    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadFile(path, out, 10));
    EXPECT_EQ(out.size(), 10u);
    // One byte under the size: the read fails and also empties out, which still held the ten bytes
    // of the read before.
    EXPECT_FALSE(ReadFile(path, out, 9));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ReadFile(JoinPath(tmp.Path(), "none"), out));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(ReadFile(tmp.Path(), out)); // a folder is not a file
    EXPECT_EQ(errno, EISDIR);
    const std::string fifo = JoinPath(tmp.Path(), "fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadFile(fifo, out)); // refused, not waited on
    EXPECT_EQ(errno, EINVAL);
}

// Whatever stands where a file belongs, the open comes back at once: only a regular file
// is kept, for reading and for writing alike, and the reason is one a log line can show.
TEST(Files, OpenFileKeepsOnlyRegularFiles)
{
    TempDir tmp;
    const struct { int flags; bool createsMissing; } modes[] = {
        {O_RDONLY, false}, {O_WRONLY | O_APPEND, false}, {O_RDWR | O_CREAT, true}, {O_WRONLY | O_CREAT | O_TRUNC, true}};
    for (const auto& m : modes) {
        // Each mode gets a fresh set under its own name, because O_CREAT makes the missing file
        // and O_TRUNC empties the regular one.
        for (const kit::FileKind& k : kit::MakeFileKinds(tmp.Path(), "f" + std::to_string(m.flags), {'x'})) {
            SCOPED_TRACE(std::string(k.kind) + " flags " + std::to_string(m.flags));
            int fd = -2, err = 0;
            ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
                fd = OpenFile(k.path, m.flags);
                err = errno;
            }));
            // A missing file is kept only when the flags include O_CREAT. The other irregular
            // kinds are refused in every mode.
            const bool kept = k.regular || (m.createsMissing && std::string(k.kind) == "missing");
            EXPECT_EQ(kept, fd >= 0);
            if (fd >= 0) {
                EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK); // blocking again once open
                EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
                ::close(fd);
                continue;
            }
            const std::string kind = k.kind;
            const int want = kind == "missing" ? ENOENT : kind == "folder" ? EISDIR : EINVAL;
            EXPECT_EQ(want, err);
            EXPECT_STREQ(kind == "missing" ? std::strerror(ENOENT)
                         : kind == "folder" ? "a folder, not a file"
                                            : "not a regular file",
                         FileErrorText(err));
        }
    }
}

// The readers of the platform floor (whole files, ini files, the registry store) read
// through the same open, so none of them waits on a FIFO or reads a device.
TEST(Files, PlatformReadersRefuseWhatIsNoFile)
{
    TempDir tmp;
    // The bytes spell an ini file with k=1 in section S.
    for (const kit::FileKind& k : kit::MakeFileKinds(tmp.Path(), "r.ini", {'[', 'S', ']', '\n', 'k', '=', '1', '\n'})) {
        SCOPED_TRACE(k.kind);
        bool read = false, loaded = false;
        std::string value;
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            std::vector<uint8_t> out;
            read = ReadFile(k.path, out);
            IniFile ini;
            loaded = ini.Load(k.path);
            value = ini.Get("S", "k", "none");
            RegistryStore reg(k.path);
            std::vector<uint8_t> v;
            // The registry result is not checked; what counts is that Read comes back without
            // waiting.
            reg.Read("Software", "x", v);
        }));
        EXPECT_EQ(k.regular, read);
        EXPECT_EQ(k.regular, loaded);
        EXPECT_EQ(k.regular ? "1" : "none", value);
    }
}

TEST(Files, TempDirRemovesOnlyWhatIsInside)
{
    TempDir outside;
    const std::string keep = JoinPath(outside.Path(), "keep.txt");
    ASSERT_TRUE(WriteFileAtomic(keep, "k", 1));
    std::string inner;
    {
        TempDir tmp;
        ASSERT_TRUE(tmp.IsValid());
        inner = tmp.Path();
        EXPECT_EQ(ModeOf(inner), 0700u);
        ASSERT_TRUE(MakeDirs(JoinPath(inner, "a/b/c")));
        ASSERT_TRUE(WriteFileAtomic(JoinPath(inner, "a/b/c/f"), "x", 1));
        // If removal went through this link, keep.txt in the other folder would be deleted with
        // the tree.
        ASSERT_EQ(::symlink(outside.Path().c_str(), JoinPath(inner, "link").c_str()), 0);
        ASSERT_EQ(::symlink(keep.c_str(), JoinPath(inner, "a/filelink").c_str()), 0);
    }
    EXPECT_FALSE(Exists(inner));
    EXPECT_TRUE(Exists(keep)); // symlinks were removed, never followed
}

TEST(Files, UserFoldersFollowXdgAndHome)
{
    TempDir tmp;
    {
        ScopedEnv config("XDG_CONFIG_HOME", JoinPath(tmp.Path(), "cfg"));
        ScopedEnv data("XDG_DATA_HOME", JoinPath(tmp.Path(), "data"));
        // Called before the mode check because the call itself makes the folder.
        const std::string c = ConfigDir();
        EXPECT_EQ(c, JoinPath(tmp.Path(), "cfg/Tarnvel/OVRA"));
        EXPECT_EQ(ModeOf(c), 0700u);
        EXPECT_EQ(DataDir(), JoinPath(tmp.Path(), "data/Tarnvel/OVRA"));
        EXPECT_TRUE(IsDirWritable(DataDir()));
    }
    {
        ScopedEnv home("HOME", JoinPath(tmp.Path(), "home"));
        // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
        ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(ConfigDir(), JoinPath(tmp.Path(), "home/.config/Tarnvel/OVRA"));
        EXPECT_EQ(DataDir(), JoinPath(tmp.Path(), "home/.local/share/Tarnvel/OVRA"));
        {
            ScopedEnv runtime("XDG_RUNTIME_DIR", JoinPath(tmp.Path(), "run"));
            EXPECT_EQ(RuntimeDir(), JoinPath(tmp.Path(), "run"));
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        // Without XDG_RUNTIME_DIR the config folder stands in.
        EXPECT_EQ(RuntimeDir(), ConfigDir());
    }
    SetConfigDirOverride(JoinPath(tmp.Path(), "over/cfg"));
    SetDataDirOverride(JoinPath(tmp.Path(), "over/data"));
    // An override is used as given, without the application subfolder that is added to the XDG
    // paths.
    EXPECT_EQ(ConfigDir(), JoinPath(tmp.Path(), "over/cfg"));
    EXPECT_EQ(DataDir(), JoinPath(tmp.Path(), "over/data"));
    EXPECT_TRUE(IsDirWritable(JoinPath(tmp.Path(), "over/cfg")));
    SetConfigDirOverride("");
    SetDataDirOverride("");
}

TEST(Files, PathHelpers)
{
    const std::string exe = ModulePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // Ties the test to the name of its program: renaming the binary means changing this line and
    // the next.
    EXPECT_NE(exe.find("platform_files_test"), std::string::npos);
    EXPECT_EQ(ModuleDir() + "/platform_files_test", exe);

    struct Case { const char* path; const char* ext; const char* want; };
    // A dot counts only in the last path part: /a.b/c has no extension, so .ini is appended and
    // the folder name stays whole.
    const Case ext[] = {
        {"/opt/ovra/ovra", ".ini", "/opt/ovra/ovra.ini"},
        {"/opt/ovra/ovra.exe", ".log", "/opt/ovra/ovra.log"},
        {"/a.b/c", ".ini", "/a.b/c.ini"},
        {"x.ini", "", "x"},
    };
    for (const Case& c : ext)
        EXPECT_EQ(ReplaceExtension(c.path, c.ext), c.want);

    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(JoinPath("/a", ""), "/a");
    // An absolute second part replaces the first.
    EXPECT_EQ(JoinPath("/a", "/b"), "/b");

    // The parent is not empty even without a folder in the path: a bare name gives "." and a file
    // in the root gives "/".
    const std::pair<const char*, const char*> parent[] = {
        {"/var/lib/ovra/report.db", "/var/lib/ovra"},
        {"/report.db", "/"},
        {"report.db", "."},
        {"rel/report.db", "rel"},
    };
    for (const auto& [path, want] : parent)
        EXPECT_EQ(ParentDir(path), want) << path;

    EXPECT_FALSE(IsDirWritable(""));
    EXPECT_FALSE(IsDirWritable("/nonexistent/ovra"));
    EXPECT_FALSE(IsDirWritable(exe)); // a file is not a folder
}
