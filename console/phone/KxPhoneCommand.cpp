/*
 * Converts the dial-out record to its fixed byte image and back, one field at a time, so that the
 * host's byte order plays no part. Encoder and decoder each move a single cursor through the same
 * sequence of fields, and a change to one needs the same change in the other. The helpers advance
 * the cursor and check no bounds, so both directions need a buffer of the full 2384 bytes. The
 * remaining functions supply defaults, vet numbers and move texts in and out of the fixed fields.
 */
#include "console/phone/KxPhoneCommand.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {

// Shifts an unsigned copy, so negative values split cleanly: 20000 (0x4E20) becomes 20 4E 00 00
// and -1 becomes FF FF FF FF.
void Put32(uint8_t*& p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
    p += 4;
}

int32_t Get32(const uint8_t*& p)
{
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    p += 4;
    return static_cast<int32_t>(u);
}

void PutText(uint8_t*& p, const char* s, size_t n)
{
    std::memcpy(p, s, n);
    p += n;
}

// Overwrites the last byte, so a stored field that is full keeps its first n - 1 characters; n
// must be at least 1.
void GetText(const uint8_t*& p, char* s, size_t n)
{
    std::memcpy(s, p, n);
    s[n - 1] = '\0';
    p += n;
}

// n counts units, not bytes: 260 units move the cursor by 520.
void PutText16(uint8_t*& p, const char16_t* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        p[0] = static_cast<uint8_t>(s[i]);
        p[1] = static_cast<uint8_t>(s[i] >> 8);
        p += 2;
    }
}

void GetText16(const uint8_t*& p, char16_t* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char16_t>(p[0] | (p[1] << 8));
        p += 2;
    }
    s[n - 1] = u'\0';
}

} // namespace

PHONE_COMMAND KxNewPhoneCommand()
{
    PHONE_COMMAND c;
    // Clears the unused tails of the texts too, since the encoder writes every field at full
    // length.
    std::memset(&c, 0, sizeof c);
    c.dialTime = 20000;
    c.pause = 10000;
    c.redials = 3;
    c.repeat = 1;
    return c;
}

void KxEncodePhoneCommand(const PHONE_COMMAND& c, uint8_t* out)
{
    uint8_t* p = out;
    Put32(p, c.priority);
    PutText(p, c.number, sizeof c.number);
    Put32(p, c.dialTime);
    Put32(p, c.pause);
    Put32(p, c.redials);
    std::memcpy(p, c.reserved, sizeof c.reserved);
    p += sizeof c.reserved;
    Put32(p, c.welcomeKind);
    PutText(p, c.welcome, sizeof c.welcome);
    Put32(p, c.welcomeVolume);
    Put32(p, c.welcomeRate);
    PutText16(p, c.welcomeVoice, 260);
    Put32(p, c.messageKind);
    PutText(p, c.message, sizeof c.message);
    Put32(p, c.messageVolume);
    Put32(p, c.messageRate);
    PutText16(p, c.messageVoice, 260);
    Put32(p, c.repeat);
}

void KxDecodePhoneCommand(const uint8_t* in, PHONE_COMMAND& c)
{
    const uint8_t* p = in;
    c.priority = Get32(p);
    GetText(p, c.number, sizeof c.number);
    c.dialTime = Get32(p);
    c.pause = Get32(p);
    c.redials = Get32(p);
    std::memcpy(c.reserved, p, sizeof c.reserved);
    p += sizeof c.reserved;
    c.welcomeKind = Get32(p);
    GetText(p, c.welcome, sizeof c.welcome);
    c.welcomeVolume = Get32(p);
    c.welcomeRate = Get32(p);
    GetText16(p, c.welcomeVoice, 260);
    c.messageKind = Get32(p);
    GetText(p, c.message, sizeof c.message);
    c.messageVolume = Get32(p);
    c.messageRate = Get32(p);
    GetText16(p, c.messageVoice, 260);
    c.repeat = Get32(p);
}

bool KxIsDialableNumber(const char* number)
{
    if (!number)
        return false;
    bool digit = false;
    size_t n = 0;
    for (const char* s = number; *s; ++s, ++n) {
        const char ch = *s;
        if (ch >= '0' && ch <= '9')
            digit = true;
        else if (!std::strchr("*#+,WPTwpt ", ch))
            return false;
    }
    // 259 characters pass and 260 fail, which leaves room for the terminator in the field. "+W,"
    // holds allowed characters but no digit and is rejected.
    return digit && n < 260;
}

void KxCopyText(char* dst, size_t size, const std::string& src)
{
    std::memset(dst, 0, size);
    // With size 260, a text of 259 bytes is copied whole and one of 300 is cut to 259; the zero
    // fill supplies the terminator. size must not be 0.
    std::memcpy(dst, src.data(), src.size() < size ? src.size() : size - 1);
}

void KxCopyText16(char16_t* dst, size_t count, const std::u16string& src)
{
    // With count 4, "abcdef" becomes a, b, c and a terminator.
    for (size_t i = 0; i < count; ++i)
        dst[i] = i + 1 < count && i < src.size() ? src[i] : u'\0';
}

std::u16string KxText16(const char16_t* src, size_t count)
{
    size_t n = 0;
    // The count is tested before the unit is read, so a field without a terminator is not overrun.
    while (n < count && src[n])
        ++n;
    return std::u16string(src, n);
}
