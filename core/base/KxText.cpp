#include "core/base/KxText.h"

#include "core/base/KxLogger.h"

#include <algorithm>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// Printable ASCII and the tab: the bytes nearly every log text is made of.
inline bool Plain(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) || c == '\t';
}

// Walks the text in pieces given to put(bytes, length, cuttable), which returns false to
// stop. A run of plain ASCII goes out at once and may be cut; a character or an escape
// is a piece of its own that may not.
template <class Put>
void Escape(std::string_view text, Put&& put)
{
    static const char kHex[] = "0123456789ABCDEF";
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (run < end && Plain(static_cast<unsigned char>(*run)))
            ++run;
        if (run != p) {
            if (!put(p, static_cast<size_t>(run - p), true))
                return;
            p = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        const size_t len = c >= 0x80 ? KxUtf8CharLength(p, static_cast<size_t>(end - p)) : 0;
        if (len && !KxIsC1Control(p, len)) {
            if (!put(p, len, false))
                return;
            p += len;
        } else {
            const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
            if (!put(escape, sizeof escape, false))
                return;
            ++p;
        }
    }
}

} // namespace

size_t KxUtf8CharLength(const char* s, size_t n)
{
    if (n == 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    // The lead byte's own range for its second byte rules out the overlong forms, the
    // surrogates and the code points past U+10FFFF.
    size_t len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

size_t KxEscapeTextInto(char* out, size_t room, std::string_view text)
{
    size_t n = 0;
    Escape(text, [&](const char* piece, size_t len, bool cuttable) {
        const size_t take = std::min(len, room - n);
        const bool whole = take == len;
        if (whole || cuttable) {
            std::memcpy(out + n, piece, take);
            n += take;
        }
        return whole;
    });
    return n;
}

void KxAppendEscapedText(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    Escape(text, [&](const char* piece, size_t len, bool) {
        out.append(piece, len);
        return true;
    });
}

std::string KxEscapedText(std::string_view text)
{
    std::string out;
    KxAppendEscapedText(out, text);
    return out;
}
