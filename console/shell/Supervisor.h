// Supervisor credentials: a file of names and Argon2id password hashes in the config
// folder, readable by the console's account only. The password never leaves memory in
// the clear and every attempt is logged with the name alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kSupervisorFileName = "ovra_supervisor.dat";
inline constexpr size_t kSupervisorNameMax = 31;

class CSupervisorStore
{
public:
    // The file in the config folder.
    CSupervisorStore();
    explicit CSupervisorStore(std::string path);

    const std::string& GetPath() const { return m_path; }
    // Reads the file again; a damaged line is logged and skipped.
    bool Load();
    // The same over the file's bytes.
    bool LoadText(const std::string& text);
    // A stored hash of Argon2id whose costs stay within what this console would use:
    // a file must not make a check allocate without bound.
    static bool IsAcceptableHash(const std::string& hash);
    bool IsEmpty() const { return m_entries.empty(); }
    int GetCount() const { return static_cast<int>(m_entries.size()); }

    // 1 when the name (exact) and the password match an entry; 0 otherwise, after the
    // failure delay.
    int Check(const std::string& name, const std::string& password);
    // Adds or replaces an entry and writes the file (mode 0600). False for a name that
    // is empty, too long or holds control characters, or a write failure.
    bool Set(const std::string& name, const std::string& password);

    static bool IsValidName(const std::string& name);

    // Argon2id cost (tests use the library's minimum) and the wait after a failure.
    void SetCost(unsigned long long ops, size_t mem)
    {
        m_ops = ops;
        m_mem = mem;
    }
    void SetFailureDelay(std::function<void()> delay) { m_delay = std::move(delay); }

private:
    struct Entry
    {
        std::string name;
        std::string hash;
    };
    bool Save() const;

    std::string m_path;
    std::vector<Entry> m_entries;
    unsigned long long m_ops;
    size_t m_mem;
    std::function<void()> m_delay;
};

// Overwrites a string's bytes before it is released.
void WipeString(std::string& s);
