// Reading a 1 MB bit-packed file at 9 bits per byte, the way the setup reader pulls it.
#include "core/base/KxLogCapture.h"
#include "core/files/KxBitCode.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct PackedFile
{
    plat::TempDir dir;
    std::string path;
    PackedFile() : path(plat::JoinPath(dir.Path(), "setup.kxs"))
    {
        std::vector<BYTE> logical(1 << 20);
        for (size_t i = 0; i < logical.size(); ++i)
            logical[i] = static_cast<BYTE>(i * 31 + (i >> 9));
        CKxBitCodeFile f(9);
        f.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite);
        f.Write(logical.data(), static_cast<UINT>(logical.size()));
        f.Close();
    }
};

void BM_BitCodeFileRead(benchmark::State& state)
{
    CKxLogCapture::Silence(); // else the first log call writes an ini beside the program
    static PackedFile file;
    const UINT chunk = static_cast<UINT>(state.range(0));
    std::vector<BYTE> buf(chunk);
    size_t total = 0;
    for (auto _ : state)
    {
        CKxBitCodeFile f(9);
        f.Open(file.path.c_str(), CKxFile::modeRead);
        UINT got;
        while ((got = f.Read(buf.data(), chunk)) > 0)
            total += got;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
// Small pieces like an archive's fields, and large reads.
BENCHMARK(BM_BitCodeFileRead)->Arg(4)->Arg(4096);

} // namespace
