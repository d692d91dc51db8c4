// The ini reader on arbitrary bytes: parse, look up, write and print back.
#include "platform/Ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    plat::IniFile ini;
    ini.Parse(text);
    // Parsing then printing is the identity.
    if (ini.Text() != text)
        std::abort();

    // Names taken from the input itself, so lookups hit real sections and keys.
    const size_t cut = size / 3;
    const std::string_view section = text.substr(0, cut < 16 ? cut : 16);
    const std::string_view key = text.substr(cut, 8);
    (void)ini.Get(section, key, "default");
    (void)ini.Get("LOGGER", "LEVEL", "0");
    (void)ini.Has(section, key);
    for (const std::string& k : ini.Keys(section))
        (void)ini.Get(section, k, "");

    const bool stored = ini.Set(section, key, text.substr(cut * 2));
    ini.Set("LOGGER", "FLAGS", "3");
    // What a write stores reads back the same from the printed file.
    plat::IniFile again;
    again.Parse(ini.Text());
    if (again.Get("LOGGER", "FLAGS", "") != ini.Get("LOGGER", "FLAGS", ""))
        std::abort();
    if (stored && again.Get(section, key, "") != ini.Get(section, key, ""))
        std::abort();
    return 0;
}
