/*
 * Holds an ini document as the list of its lines, with an index from lower-case names to line
 * positions beside it. Parse fills the list and Reindex derives the index; lookups go through the
 * index, while Text joins the lines again, so untouched ones come out as they were read. The index
 * stores positions, so inserting or removing lines must be followed by Reindex before the next
 * lookup. The free functions keep nothing between calls: each loads the file afresh, and the
 * writing ones save it after a successful change.
 */
#include "platform/Ini.h"

#include "platform/Files.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

namespace plat {

namespace {

// No '\n' here, since Parse has already split on it. '\r' is included because a last line without
// '\n' can still end in one.
constexpr std::string_view kSpace = " \t\v\f\r";

std::string_view Trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos)
        return std::string_view();
    const size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

char Lower(char c)
{
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Like the Windows call: a value in matching single or double quotes loses them.
std::string Unquote(std::string_view v)
{
    // The size test keeps a lone quote, which is both front and back, from counting as a pair.
    // Only one pair goes: ""a"" becomes "a" with its inner quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// A name that would change the file's structure when written is refused.
bool ValidName(std::string_view name, bool section)
{
    const std::string_view t = Trim(name);
    if (!section && t.empty())
        return false;
    // Parse trims names, so one with outer blanks could not be found again under the same spelling
    // after a reload.
    if (t.size() != name.size())
        return false;
    for (char c : name)
        if (c == '\n' || c == '\r' || c == '\0' || (section ? c == ']' : c == '='))
            return false;
    // Parse would take such a line for a header or a comment. Reading front() is fine, as empty
    // keys were refused above.
    if (!section && (name.front() == '[' || name.front() == ';'))
        return false;
    return true;
}

std::string Folded(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = Lower(c);
    return out;
}

} // namespace

void IniFile::Parse(std::string_view text)
{
    m_lines.clear();
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        Line line;
        std::string_view raw;
        if (nl == std::string_view::npos) {
            raw = text.substr(pos);
            pos = text.size();
        } else {
            raw = text.substr(pos, nl - pos);
            pos = nl + 1;
            line.eol = "\n";
            if (!raw.empty() && raw.back() == '\r') {
                raw.remove_suffix(1);
                line.eol = "\r\n";
            }
        }
        line.text = std::string(raw);
        const std::string_view t = Trim(raw);
        if (!t.empty() && t.front() == '[') {
            // Text after the bracket is ignored: "[ a ] x" opens section "a". Without a closing
            // bracket the line opens nothing and stays in the current section.
            const size_t close = t.find(']');
            if (close != std::string_view::npos) {
                section = std::string(Trim(t.substr(1, close - 1)));
                line.header = true;
            }
        } else if (!t.empty() && t.front() != ';') {
            const size_t eq = t.find('=');
            // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c". Lines without
            // '=' or without a name keep an empty key, which Reindex skips.
            if (eq != std::string_view::npos) {
                const std::string_view key = Trim(t.substr(0, eq));
                if (!key.empty()) {
                    line.key = std::string(key);
                    line.value = Unquote(Trim(t.substr(eq + 1)));
                }
            }
        }
        // Assigned after the header test, so a header line carries its own name, which Reindex
        // reads.
        line.section = section;
        m_lines.push_back(std::move(line));
    }
    Reindex();
}

void IniFile::Reindex()
{
    m_prelude = Section();
    m_sections.clear();
    // Only the first section of a name counts, as with the Windows calls; a header
    // without a name is never found.
    Section* current = &m_prelude;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.header) {
            // A header closes the open section at its own position. For "[a]", "x=1", "[b]"
            // section a gets begin 1 and end 2.
            if (current)
                current->end = i;
            current = nullptr;
            if (!line.section.empty()) {
                // For a repeated name nothing is inserted and current stays null, so the lines up
                // to the next header are not indexed. The pointer taken below survives later
                // insertions, as unordered_map does not move its elements.
                auto [it, fresh] = m_sections.try_emplace(Folded(line.section));
                if (fresh) {
                    current = &it->second;
                    current->begin = i + 1;
                }
            }
            continue;
        }
        // try_emplace keeps the first line of a repeated key, and order receives just those lines.
        if (current && !line.key.empty() && current->keys.try_emplace(Folded(line.key), i).second)
            current->order.push_back(i);
    }
    if (current)
        current->end = m_lines.size();
}

const IniFile::Section* IniFile::FindSection(std::string_view section) const
{
    // The prelude exists even in an empty document, so Set with an empty section never reaches the
    // code that writes a new header.
    if (section.empty())
        return &m_prelude;
    auto it = m_sections.find(Folded(section));
    return it == m_sections.end() ? nullptr : &it->second;
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    auto it = s->keys.find(Folded(key));
    // Points into m_lines, so it is good only until the lines next change.
    return it == s->keys.end() ? nullptr : &m_lines[it->second];
}

bool IniFile::Load(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        m_lines.clear();
        Reindex();
        return false;
    }
    Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

bool IniFile::Save(const std::string& path) const
{
    // An existing file keeps its permissions.
    unsigned mode = 0644;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    const std::string text = Text();
    return WriteFileAtomic(path, text.data(), text.size(), mode);
}

std::string IniFile::Text() const
{
    std::string out;
    for (const Line& line : m_lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

std::string IniFile::NewLineEnding() const
{
    // The first line that has an ending decides for new lines, so a file that starts with CRLF
    // gets CRLF additions.
    for (const Line& line : m_lines)
        if (!line.eol.empty())
            return line.eol;
    return "\n";
}

bool IniFile::Has(std::string_view section, std::string_view key) const { return FindKey(section, key) != nullptr; }

std::string IniFile::Get(std::string_view section, std::string_view key, std::string_view def) const
{
    const Line* line = FindKey(section, key);
    return line ? line->value : std::string(def);
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value)
{
    if (!ValidName(section, true) || !ValidName(key, false))
        return false;
    // A line break in a value would split the line; it becomes a blank. Trimmed after
    // that, so a break at either end cannot leave a blank the file would not read back.
    std::string raw(value);
    for (char& c : raw)
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    const std::string v(Trim(raw));

    Line line;
    line.key = std::string(key);
    // The text keeps the quotes while the value loses them, so Get returns the same before a save
    // and after a reload.
    line.value = Unquote(v);
    line.text = line.key + "=" + v;
    line.eol = NewLineEnding();

    if (const Section* found = FindSection(section)) {
        auto it = found->keys.find(Folded(key));
        if (it != found->keys.end()) {
            // No line moves here, so the index stays valid without Reindex.
            Line& old = m_lines[it->second];
            old.text = old.key + "=" + v; // the key keeps its spelling and line ending
            old.value = line.value;
            return true;
        }
        // After the section's last key (else right after its header), so that
        // comments and blank lines before the next section stay where they are.
        size_t insertAt = found->begin;
        // With "[a]", "x=1", "", "[b]" the body is [1, 3) and insertAt ends at 2, ahead of the
        // blank line.
        for (size_t i = found->begin; i < found->end; ++i)
            if (!m_lines[i].key.empty())
                insertAt = i + 1;
        // A named section has its header just before begin, and the new line takes that spelling.
        // The prelude begins at 0 and has no header.
        line.section = found->begin > 0 ? m_lines[found->begin - 1].section : std::string();
        if (insertAt > 0 && m_lines[insertAt - 1].eol.empty())
            m_lines[insertAt - 1].eol = line.eol; // the old last line had no line end
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
        // The insertion shifted the later positions. Rebuilding also invalidates found, which must
        // not be used after this.
        Reindex();
        return true;
    }

    // A new section goes at the end, after a blank line when the file has text.
    const std::string eol = line.eol;
    if (!m_lines.empty()) {
        // Without an ending on the old last line, the new text would be joined to it.
        if (m_lines.back().eol.empty())
            m_lines.back().eol = eol;
        if (!Trim(m_lines.back().text).empty()) {
            Line blank;
            blank.section = m_lines.back().section;
            blank.eol = eol;
            m_lines.push_back(std::move(blank));
        }
    }
    Line header;
    header.section = std::string(section);
    header.header = true;
    header.text = "[" + header.section + "]";
    header.eol = eol;
    m_lines.push_back(std::move(header));
    line.section = std::string(section);
    m_lines.push_back(std::move(line));
    Reindex();
    return true;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section))
        for (size_t i : s->order)
            keys.push_back(m_lines[i].key);
    return keys;
}

std::string IniGetString(const std::string& path, std::string_view section, std::string_view key,
                         std::string_view def)
{
    IniFile ini;
    // A failed load leaves an empty document, so the lookup then gives def.
    ini.Load(path);
    return ini.Get(section, key, def);
}

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value)
{
    return IniUpdate(path, [&](IniFile& ini) { return ini.Set(section, key, value); });
}

bool IniUpdate(const std::string& path, const std::function<bool(IniFile&)>& change)
{
    IniFile ini;
    // Only a missing file may start out empty; after any other failure, saving would replace
    // contents that were never read.
    if (!ini.Load(path) && errno != ENOENT)
        return false;
    // When change returns false nothing is written, even if it edited ini.
    return change(ini) && ini.Save(path);
}

} // namespace plat
