#include "drivers/ptz/pelco/PelcoIni.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr int kLineMax = 260; // 259 characters and the terminator
constexpr size_t kFileMax = 1u << 20;

// The keys in the order a line is searched.
enum Key { kMaxNoReply, kDelayBeforeGet, kMaxOpticalZoom, kPanReverse, kKeyCount };
constexpr const char* kKeys[kKeyCount] = {"MAX_NO_REPLY_COUNT", "DELAY_BEFORE_GET_POSITION", "MAX_OPTICAL_ZOOM",
                                          "PAN_REVERSE"};

// A value that the driver could not work with keeps the one in force.
bool Accept(Key key, int value)
{
    switch (key) {
    case kMaxNoReply: return value >= 0 && value <= 10000;
    case kMaxOpticalZoom: return value >= 100 && value <= 65535;
    default: return true;
    }
}

} // namespace

int PelcoIniScanLine(const char* line, PelcoSettings& s)
{
    if (line == nullptr) return 0;
    const char* at = nullptr;
    int key = 0;
    for (; key < kKeyCount; ++key) {
        at = std::strstr(line, kKeys[key]);
        if (at) break;
    }
    if (!at) return 0;
    const char* eq = std::strchr(at, '=');
    if (!eq) return 0;
    const char* p = eq + 1;
    const char* delims = " \t\n\r";
    p += std::strspn(p, delims);
    const size_t n = std::strcspn(p, delims);
    if (n == 0) return 0;
    char token[kLineMax];
    std::memcpy(token, p, n < sizeof token ? n : sizeof token - 1);
    token[n < sizeof token ? n : sizeof token - 1] = '\0';
    char* end = nullptr;
    const long long wide = std::strtoll(token, &end, 10); // atoi's digits, without its overflow
    if (end == token) {
        // atoi would make this 0, which the driver would take for a real limit.
        CKxLogger::Log(0, KX_ERROR, nullptr, "PelcoIniScanLine", "%s has no number (\"%s\"), ignored", kKeys[key],
                       token);
        return 0;
    }
    const int value = wide > 0x7FFFFFFFLL ? 0x7FFFFFFF : (wide < -0x7FFFFFFFLL ? -0x7FFFFFFF : static_cast<int>(wide));
    const Key k = static_cast<Key>(key);
    if (k == kDelayBeforeGet) {
        return 1;
    }
    if (!Accept(k, value)) {
        CKxLogger::Log(0, KX_ERROR, nullptr, "PelcoIniScanLine", "%s = %d is out of range, keeping %d", kKeys[key], value,
                       k == kMaxNoReply ? s.maxNoReplyCount : s.maxOpticalZoom);
        return 0;
    }
    switch (k) {
    case kMaxNoReply: s.maxNoReplyCount = value; break;
    case kMaxOpticalZoom: s.maxOpticalZoom = value; break;
    case kPanReverse: s.panReverse = value; break;
    default: break;
    }
    return 1;
}

int PelcoIniReadText(const char* text, size_t length, PelcoSettings& s)
{
    char line[kLineMax];
    size_t pos = 0;
    int lineNo = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\n') ++end;
        ++lineNo;
        const size_t n = end - pos;
        if (n >= kLineMax) {
            // A cut line would be read as two; neither half is trusted.
            CKxLogger::Log(0, KX_ERROR, nullptr, "PelcoIniRead", "line %d is longer than %d characters, skipped", lineNo,
                           kLineMax - 1);
        } else {
            std::memcpy(line, text + pos, n);
            line[n] = '\0';
            PelcoIniScanLine(line, s); // a NUL inside ends the line, as in C
        }
        pos = end + 1;
    }
    return 1;
}

int PelcoIniRead(const std::string& path, PelcoSettings& s)
{
    // A FIFO or a device named PELCO.INI is refused, never waited on; a missing file is no error.
    const int fd = plat::OpenFile(path, O_RDONLY);
    FILE* f = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (!f) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (err != ENOENT)
            CKxLogger::Log(0, KX_ERROR, nullptr, "PelcoIniRead", "Cannot read %s: %s", path.c_str(),
                           plat::FileErrorText(err));
        return 0;
    }
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (text.size() + got > kFileMax) {
            CKxLogger::Log(0, KX_ERROR, nullptr, "PelcoIniRead", "%s is larger than %d bytes, the rest is ignored",
                           path.c_str(), static_cast<int>(kFileMax));
            break;
        }
        text.append(chunk, got);
    }
    std::fclose(f);
    return PelcoIniReadText(text.data(), text.size(), s);
}
