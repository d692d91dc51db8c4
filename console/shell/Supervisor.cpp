/*
 * Keeps supervisor names and password hashes in memory, checks logins against them with libsodium
 * and rewrites the whole file on each change. The constructors read nothing, so Load must come
 * before Check or Set: Set saves just the entries in memory, and on an unloaded store it would
 * replace the file's contents with the new entry alone. Names and hashes are validated on loading,
 * which keeps the line format and the cost of a check within bounds.
 */
#include "console/shell/Supervisor.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

KX_BUILD_STAMP();

namespace {

const char kHeader[] = "OVRA supervisors 1";
// Four times the interactive cost at most.
constexpr unsigned long kMaxMemoryKiB = 4 * (crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024);
constexpr unsigned long kMaxPasses = 4 * crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMaxFile = 1 << 20;

bool SodiumReady()
{
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure; the static keeps the first result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

void WipeString(std::string& s)
{
    // sodium_memzero is used because a plain memset before release may be optimised away.
    if (!s.empty())
        sodium_memzero(s.data(), s.size());
    s.clear();
}

CSupervisorStore::CSupervisorStore()
    : CSupervisorStore(plat::JoinPath(plat::ConfigDir(), kSupervisorFileName))
{
}

CSupervisorStore::CSupervisorStore(std::string path)
    : m_path(std::move(path)),
      m_ops(crypto_pwhash_OPSLIMIT_INTERACTIVE),
      m_mem(crypto_pwhash_MEMLIMIT_INTERACTIVE),
      m_delay([] { std::this_thread::sleep_for(std::chrono::seconds(2)); })
{
}

bool CSupervisorStore::IsValidName(const std::string& name)
{
    if (name.empty() || name.size() > kSupervisorNameMax)
        return false;
    // Tab and newline separate fields and entries in the file, so a name must not hold them. The
    // unsigned type lets bytes from 0x80 up pass, as in UTF-8 names; as negative chars they would
    // fall below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool CSupervisorStore::Load()
{
    // Cleared before reading, so after a failed read the store is empty and Check refuses
    // everyone.
    m_entries.clear();
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(m_path, bytes, kMaxFile))
        return false;
    return LoadText(std::string(bytes.begin(), bytes.end()));
}

bool CSupervisorStore::IsAcceptableHash(const std::string& hash)
{
    // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>"
    static const char prefix[] = "$argon2id$v=19$m=";
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.compare(0, sizeof prefix - 1, prefix) != 0)
        return false;
    unsigned long m = 0, t = 0, p = 0;
    int used = 0;
    // %n is not counted in the result, so used shows whether the "$" after the lanes was matched.
    // "65536,t=2,p=1$" gives three values and used = 14; without the "$" used stays 0.
    if (std::sscanf(hash.c_str() + sizeof prefix - 1, "%lu,t=%lu,p=%lu$%n", &m, &t, &p, &used) != 3 || used == 0)
        return false;
    // Argon2 needs at least 8 KiB per lane, and libsodium works with one lane. Where the
    // interactive limits are 64 MiB and 2 passes, the upper bounds are 262144 KiB and 8 passes.
    return m >= 8 && m <= kMaxMemoryKiB && t >= 1 && t <= kMaxPasses && p == 1;
}

bool CSupervisorStore::LoadText(const std::string& text)
{
    m_entries.clear();
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            if (line != kHeader) {
                CKxLogger::Log(0, KX_ERROR, this, "CSupervisorStore::Load", "%s: not a supervisor file",
                               m_path.c_str());
                return false;
            }
            continue;
        }
        if (line.empty())
            continue;
        const size_t tab = line.find('\t');
        Entry e;
        if (tab != std::string::npos) {
            e.name = line.substr(0, tab);
            e.hash = line.substr(tab + 1);
        }
        if (tab == std::string::npos || !IsValidName(e.name) || !IsAcceptableHash(e.hash)) {
            CKxLogger::Log(0, KX_ERROR, this, "CSupervisorStore::Load", "%s: damaged entry skipped", m_path.c_str());
            continue;
        }
        m_entries.push_back(std::move(e));
    }
    // Skipped entries do not make the load fail. Empty text has no header to compare and also
    // gives true, with no entries.
    return true;
}

int CSupervisorStore::Check(const std::string& name, const std::string& password)
{
    bool ok = false;
    if (SodiumReady()) {
        const Entry* match = nullptr;
        // The scan does not stop at a match, so its length does not tell where a name stands; of
        // duplicate names the last counts. Sizes are compared first because sodium_memcmp needs
        // equal lengths.
        for (const Entry& e : m_entries)
            if (e.name.size() == name.size() && sodium_memcmp(e.name.data(), name.data(), name.size()) == 0)
                match = &e;
        if (match) {
            ok = crypto_pwhash_str_verify(match->hash.c_str(), password.data(), password.size()) == 0;
        } else {
            // An unknown name costs the same as a known one.
            char dummy[crypto_pwhash_STRBYTES];
            if (crypto_pwhash_str(dummy, password.data(), password.size(), m_ops, m_mem) == 0)
                sodium_memzero(dummy, sizeof dummy);
        }
    }
    CKxLogger::Log(4, ok ? KX_INFO : KX_WARNING, this, "CSupervisorStore::Check", "supervisor \"%s\" %s",
                   name.c_str(), ok ? "accepted" : "refused");
    // Blocks the calling thread, two seconds by default; an empty function turns the wait off.
    if (!ok && m_delay)
        m_delay();
    return ok ? 1 : 0;
}

bool CSupervisorStore::Set(const std::string& name, const std::string& password)
{
    if (!IsValidName(name) || !SodiumReady())
        return false;
    char hash[crypto_pwhash_STRBYTES];
    // The result string carries its own salt and costs, so SetCost affects new hashes while older
    // ones still verify. A failure here leaves the entries untouched.
    if (crypto_pwhash_str(hash, password.data(), password.size(), m_ops, m_mem) != 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CSupervisorStore::Set", "out of memory hashing a password");
        return false;
    }
    bool replaced = false;
    // No break: duplicates of the name all get the new hash, so the old password stops working
    // whichever entry Check picks.
    for (Entry& e : m_entries)
        if (e.name == name) {
            e.hash = hash;
            replaced = true;
        }
    if (!replaced)
        m_entries.push_back({name, hash});
    // Memory is changed before the write, so after a failed save the new password still holds in
    // this object until the next load.
    const bool saved = Save();
    CKxLogger::Log(4, saved ? KX_INFO : KX_ERROR, this, "CSupervisorStore::Set", "supervisor \"%s\" %s",
                   name.c_str(), saved ? "saved" : "not saved");
    return saved;
}

bool CSupervisorStore::Save() const
{
    std::string text = std::string(kHeader) + "\n";
    // The same layout LoadText splits at the first tab.
    for (const Entry& e : m_entries)
        text += e.name + "\t" + e.hash + "\n";
    return plat::WriteFileAtomic(m_path, text.data(), text.size(), 0600);
}
