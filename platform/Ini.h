// Private-profile ini files as the console's settings files use them: a missing file
// or key gives the default, section and key names ignore case, a write keeps every
// other line and goes through a temporary file and rename.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

class IniFile
{
public:
    // Parses text; malformed lines are kept as they are and ignored for lookups.
    void Parse(std::string_view text);
    // Reads a file; a missing or unreadable file leaves an empty document and returns false.
    bool Load(const std::string& path);
    // Writes atomically (temporary file in the same folder, then rename).
    bool Save(const std::string& path) const;
    std::string Text() const;

    bool Has(std::string_view section, std::string_view key) const;
    std::string Get(std::string_view section, std::string_view key, std::string_view def) const;
    // Creates the section and the key where missing; keeps every other line. False (and
    // nothing changed) for a name that would change the file's structure.
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Line
    {
        std::string text;    // the line as read, without its end of line
        std::string eol;     // "\r\n", "\n" or "" (a last line without one)
        std::string section; // section it belongs to ("" before the first header)
        std::string key;     // key of a key=value line, else empty
        std::string value;
        bool header = false;
    };
    // The body of the first section of a name and the first line of each key in it,
    // names folded to lower case: lookups cost the same whatever the file's size.
    struct Section
    {
        size_t begin = 0; // body lines [begin, end)
        size_t end = 0;
        std::unordered_map<std::string, size_t> keys;
        std::vector<size_t> order; // first line of each key, in file order
    };
    std::string NewLineEnding() const;
    void Reindex();
    const Section* FindSection(std::string_view section) const;
    const Line* FindKey(std::string_view section, std::string_view key) const;
    std::vector<Line> m_lines;
    Section m_prelude; // the lines before the first header (section "")
    std::unordered_map<std::string, Section> m_sections;
};

// GetPrivateProfileString and WritePrivateProfileString stand-ins.
std::string IniGetString(const std::string& path, std::string_view section, std::string_view key,
                         std::string_view def);
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
// Loads the file (a missing one is empty), lets change edit it and saves it when change
// returns true. An existing file that cannot be read is never replaced.
bool IniUpdate(const std::string& path, const std::function<bool(IniFile&)>& change);

} // namespace plat
