// A group file of arbitrary bytes: list, read every member, remove one.
#include "core/files/KxGroupFile.h"
#include "fuzz/memory_dir.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
const plat::TempDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every update fsyncs.
    g_dir = &fuzzdir::MemoryTempDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = plat::JoinPath(g_dir->Path(), "fuzz.grp");
    if ((data[0] & 3) == 2 && size >= 5)
    {
        // A sound file of a few members, then one byte of it changed.
        std::remove(path.c_str());
        CKxGroupFile maker;
        maker.SetFileName(path.c_str(), FALSE);
        const size_t members = data[1] % 4 + 1;
        const size_t piece = (size - 5) / members;
        for (size_t i = 0; i < members; ++i)
        {
            const std::string name = "member" + std::to_string(i % 3);
            if (!maker.AddData(name.c_str(), data + 5 + i * piece, piece))
                __builtin_trap();
        }
        std::vector<uint8_t> bytes;
        plat::ReadFile(path, bytes);
        if (!bytes.empty())
            bytes[((data[2] << 8) | data[3]) % bytes.size()] ^= data[4];
        plat::WriteFileAtomic(path, bytes);
    }
    else
    {
        // Odd first byte: the magic is given, the fuzzer writes offsets, count and the rest.
        std::vector<uint8_t> bytes;
        if (data[0] & 1)
        {
            static const char magic[16] = "GroupFile";
            bytes.assign(magic, magic + 16);
        }
        bytes.insert(bytes.end(), data + 1, data + size);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return 0;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        std::fclose(f);
        if (!ok)
            return 0;
    }
    CKxGroupFile group;
    group.SetFileName(path.c_str(), FALSE);
    std::vector<CKxGroupFile::Entry> entries;
    if (!group.GetMembers(entries))
        return 0;
    std::vector<BYTE> member;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // A name may be there twice; the last of them is read.
        size_t last = i;
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[j].name == entries[i].name)
                last = j;
        if (!group.ReadMember(entries[i].name.c_str(), member) || member.size() != entries[last].length)
            __builtin_trap();
    }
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
