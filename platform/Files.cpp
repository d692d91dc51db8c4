/*
 * Finds the user's config, data and runtime folders and the installed data folder, and wraps POSIX
 * file calls so that signals, short writes and cleanup do not lose bytes or errno. A config or
 * data request takes its override first, then the XDG variable, then a path under the home folder,
 * and tries to create the result. Reads pass through OpenFile, which checks the kind of file
 * before and after opening. Atomic writes fill a temporary file beside the target and rename it
 * into place. The two override strings are guarded by one mutex, held just long enough to copy or
 * assign them.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Set by the build from the install's folders; this is the default layout.
#ifndef OVRA_SHIPPED_FROM_BIN
#define OVRA_SHIPPED_FROM_BIN "../share/ovra"
#endif

namespace plat {

namespace {

std::mutex g_overrideMutex;
std::string g_configOverride;
std::string g_dataOverride;

// Unset, empty and relative values all come back as an empty string, so callers need a single test
// before falling back.
std::string EnvDir(const char* name)
{
    const char* v = std::getenv(name);
    // The XDG rules ignore relative values.
    if (v == nullptr || v[0] != '/')
        return std::string();
    return v;
}

std::string HomeDir()
{
    std::string home = EnvDir("HOME");
    if (!home.empty())
        return home;
    // Without a usable HOME the password database decides. The strings in pw point into buf, so
    // the folder is copied into the returned string before buf goes away. A lookup can return 0
    // and still leave found null when the user has no entry.
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string UserDir(const char* xdgName, const char* homeRelative)
{
    // With XDG_CONFIG_HOME unset and HOME=/home/u, ".config" leads to
    // /home/u/.config/Tarnvel/OVRA.
    std::string base = EnvDir(xdgName);
    if (base.empty())
        base = JoinPath(HomeDir(), homeRelative);
    return JoinPath(base, "Tarnvel/OVRA");
}

} // namespace

std::string ParentDir(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a" the part before the slash is empty, which would no longer name the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write moves on by what was taken: 4 of 10 bytes written leaves 6 to go from p +
        // 4.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string ModulePath()
{
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        // readlink neither adds a terminator nor reports truncation, so a result that fills the
        // buffer may be cut short and is read again with twice the room.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        if (buf.size() >= 65536)
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string ModuleDir()
{
    const std::string path = ModulePath();
    return path.empty() ? std::string() : ParentDir(path);
}

std::string ShippedDir()
{
    const std::string dir = ModuleDir();
    if (dir.empty())
        return std::string();
    // The ".." is resolved on the text alone: /opt/x/bin with ../share/ovra becomes
    // /opt/x/share/ovra. Nothing checks here that the folder exists.
    return std::filesystem::path(JoinPath(dir, OVRA_SHIPPED_FROM_BIN)).lexically_normal().string();
}

std::string ConfigDir()
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        dir = g_configOverride;
    }
    if (dir.empty())
        dir = UserDir("XDG_CONFIG_HOME", ".config");
    // The path is returned whether or not the folder could be made, so a non-empty result does not
    // prove that it exists.
    MakeDirs(dir, 0700);
    return dir;
}

std::string DataDir()
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        dir = g_dataOverride;
    }
    if (dir.empty())
        dir = UserDir("XDG_DATA_HOME", ".local/share");
    MakeDirs(dir, 0700);
    return dir;
}

std::string RuntimeDir()
{
    const std::string dir = EnvDir("XDG_RUNTIME_DIR");
    // A folder taken from the variable is used as it is, with no subfolder added and nothing
    // created.
    return dir.empty() ? ConfigDir() : dir;
}

void SetConfigDirOverride(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_configOverride = dir;
}

void SetDataDirOverride(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_dataOverride = dir;
}

bool IsDirWritable(const std::string& dir)
{
    struct stat st{};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Making or renaming entries in a folder needs search permission as well as write permission.
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool MakeDirs(const std::string& dir, unsigned mode)
{
    if (dir.empty())
        return false;
    size_t pos = 0;
    for (;;) {
        // Starting at pos + 1 skips a leading slash: "/a/b" tries "/a", then "/a/b". At the end
        // pos is npos and substr yields the whole path.
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the last word is
    // whether dir is a folder now.
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReplaceExtension(const std::string& path, std::string_view ext)
{
    std::filesystem::path p(path);
    p.replace_extension(std::filesystem::path(std::string(ext)));
    return p.string();
}

std::string JoinPath(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    // An absolute second part wins outright; the first is dropped.
    if (b.front() == '/')
        return b;
    if (a.back() == '/')
        return a + b;
    return a + "/" + b;
}

namespace {

int NotRegularError(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

} // namespace

int OpenFile(const std::string& path, int flags, unsigned mode)
{
    // Look before opening: opening a device may itself act (a modem line, a tape).
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = NotRegularError(st.st_mode);
        return -1;
    }
    // O_NONBLOCK: a FIFO swapped in after the look must not hang the open either.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, static_cast<mode_t>(mode));
    if (fd < 0)
        return -1;
    int err = 0;
    // The path may name something else by now, so the check is repeated on the descriptor itself.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = NotRegularError(st.st_mode);
    else if (!(flags & O_NONBLOCK)) {
        // Reads and writes should block as usual, so the flag is taken off again unless the caller
        // asked for it.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err != 0) {
        ::close(fd);
        // close may overwrite errno, so the first error is put back after it.
        errno = err;
        return -1;
    }
    return fd;
}

const char* FileErrorText(int err)
{
    switch (err) {
    case EINVAL:
        return "not a regular file";
    case EISDIR:
        return "a folder, not a file";
    case EFBIG:
        return "file too large";
    default:
        return std::strerror(err);
    }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    return ReadFile(path, out, SIZE_MAX);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t maxSize)
{
    out.clear();
    const int fd = OpenFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            out.clear();
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        // Comparing with the room left avoids a sum that could overflow; out never grows past
        // maxSize, so the subtraction cannot wrap. With a limit of 100000, a first read of 65536
        // leaves 34464, and a next read of 40000 fails. A file of exactly maxSize bytes is
        // accepted.
        if (static_cast<size_t>(n) > maxSize - out.size()) {
            ::close(fd);
            out.clear();
            errno = EFBIG;
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode)
{
    if (path.empty() || path.back() == '/') {
        errno = EINVAL;
        return false;
    }
    const std::string dir = ParentDir(path);
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Staying in the target's folder keeps the rename within one file system. "/a/b.ini" gives
    // "/a/.b.ini.XXXXXX", whose X's mkostemp replaces in place.
    std::string tmp = JoinPath(dir, "." + base + ".XXXXXX");

    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file as 0600, so the wanted mode is set explicitly, unaffected by the
    // umask. The sync must come before the rename, or a crash could leave the name on incomplete
    // data.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && (size == 0 || WriteAll(fd, data, size))
              && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // A failed close counts as a failed write, but does not replace an earlier error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    // Make the rename itself durable; a failure here does not undo the write.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

TempDir::TempDir()
{
    std::string base = EnvDir("TMPDIR");
    if (base.empty() || !IsDirWritable(base))
        base = "/tmp";
    std::string tmpl = JoinPath(base, "ovra-XXXXXX");
    // On failure m_path stays empty, which is what IsValid and the destructor test.
    if (::mkdtemp(tmpl.data()) != nullptr)
        m_path = tmpl;
}

TempDir::~TempDir()
{
    if (m_path.empty())
        return;
    // remove_all does not follow symbolic links: only what lies inside the folder goes.
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(m_path, ec);
}

uint32_t Crc32(const void* data, size_t size)
{
    // Built once, on the first call; entry i is the effect of eight single-bit steps on the byte
    // i, lowest bit first.
    static const auto table = [] {
        struct T { uint32_t v[256]; } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    const auto* p = static_cast<const uint8_t*>(data);
    // Starting from all ones makes leading zero bytes count. With size 0 the two inversions cancel
    // and the result is 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace plat
