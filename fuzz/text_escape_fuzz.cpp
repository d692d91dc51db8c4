// The log's text escaping on arbitrary bytes: its output is always well-formed UTF-8
// without a control character, escaping it again changes nothing, text that needs no
// escape passes as it is, and a bounded copy is a start of the whole.
#include "core/base/KxText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Decodes every character: the shortest form, no surrogate, at most U+10FFFF. Sets
// control for C0 (but the tab), DEL and C1.
bool WellFormed(std::string_view s, bool& control)
{
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    control = false;
    for (size_t i = 0; i < s.size();) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size())
            return false;
        uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (b & 0x3F);
        }
        if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0))
            control = true;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = KxEscapedText(text);
    bool control = false;
    if (!WellFormed(out, control) || control)
        std::abort();
    if (KxEscapedText(out) != out)
        std::abort();
    if (WellFormed(text, control) && !control && out != text)
        std::abort();

    const size_t room = size ? data[0] % (out.size() + 1) : 0;
    std::string cut(room, '\0');
    const size_t n = KxEscapeTextInto(cut.data(), room, text);
    if (n > room || out.compare(0, n, cut, 0, n) != 0)
        std::abort();
    cut.resize(n);
    if (!WellFormed(cut, control) || control)
        std::abort();
    return 0;
}
