// The AT reply reader on arbitrary bytes: the pieces the bytes come in change nothing.
#include "console/phone/KxAtModem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKxAtReader whole;
    std::vector<KxAtToken> a;
    whole.Feed(data, size, a);
    CKxAtReader pieces;
    std::vector<KxAtToken> b;
    const size_t cut = size ? data[0] % (size + 1) : 0;
    pieces.Feed(data, cut, b);
    pieces.Feed(data + cut, size - cut, b);
    if (a != b || whole.Overflows() != pieces.Overflows())
        std::abort();
    for (const KxAtToken& t : a) {
        if (t.kind == KxAtToken::Line && (t.text.empty() || t.text.size() > CKxAtReader::kMaxLine))
            std::abort();
        (void)KxClassifyAtLine(t.text);
    }
    return 0;
}
