// A group file of arbitrary bytes: list, read every member, remove one.
#include "core/base/KxLogger.h"
#include "core/files/KxGroupFile.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
plat::TempDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static plat::TempDir dir;
    g_dir = &dir;
    const std::string ini = plat::JoinPath(dir.Path(), "fuzz.ini");
    if (FILE* f = std::fopen(ini.c_str(), "w"))
    {
        std::fputs("[LOGGER]\nFLAGS=0\nLEVEL=0\n", f);
        std::fclose(f);
    }
    CKxLogger::Init(ini.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = plat::JoinPath(g_dir->Path(), "fuzz.grp");
    if (!plat::WriteFileAtomic(path, data, size))
        return 0;
    CKxGroupFile group;
    group.SetFileName(path.c_str(), FALSE);
    std::vector<CKxGroupFile::Entry> entries;
    if (!group.GetMembers(entries))
        return 0;
    std::vector<BYTE> member;
    for (const auto& e : entries)
        if (!group.ReadMember(e.name.c_str(), member) || member.size() != e.length)
            __builtin_trap();
    if (!entries.empty())
    {
        if (!group.Remove(entries.front().name.c_str()))
            __builtin_trap();
        std::vector<CKxGroupFile::Entry> after;
        if (!group.GetMembers(after) || after.size() + 1 != entries.size())
            __builtin_trap();
    }
    return 0;
}
