// Damaged setup files whose counts claim as many items as the bytes left allow: the
// reading must fail without building objects far larger than the file. The process
// reads its own peak resident size (VmHWM), reset before each file.
#include "site/config/Archive.h"
#include "site/config/ObjectFactory.h"
#include "site/config/OFDevice.h"
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "core/files/KxBitCode.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using namespace OFNS;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // shadow memory and quarantine say nothing of the reader
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kFiller = size_t{16} << 20;

// Peak resident size in bytes, from /proc/self/status.
size_t PeakResident()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// Starts the peak again from what is resident now.
bool ResetPeak()
{
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The setup head, the empty groups before `groupWithOne` and that group's count of one.
std::vector<BYTE> Head(int groupWithOne)
{
    std::vector<BYTE> out;
    CKxArchive ar(out);
    ar.WriteString("SetupKXS Version 2.03");
    ar.WriteLong(1000);
    ar.WriteLong(1000);
    ar.WriteDouble(1000.0);
    ar.WriteString("");
    for (int g = 0; g < groupWithOne; ++g)
        ar.WriteDword(0);
    if (groupWithOne < OF_TYPE_COUNT)
        ar.WriteDword(1);
    return out;
}

// A device's stored bytes without its last `drop` bytes (the counted lists at its end).
std::vector<BYTE> DeviceBytes(COFDevice& d, size_t drop)
{
    std::vector<BYTE> out;
    CKxArchive ar(out);
    d.Serialize(ar);
    out.resize(out.size() - drop);
    return out;
}

struct Damage
{
    const char* what;
    // Writes everything up to and with the count; `filler` bytes follow it.
    std::function<void(std::vector<BYTE>& file, size_t filler)> write;
};

void Append(std::vector<BYTE>& file, const std::vector<BYTE>& more) { file.insert(file.end(), more.begin(), more.end()); }

void Dword(std::vector<BYTE>& file, size_t v)
{
    CKxArchive ar(file);
    ar.WriteDword(static_cast<DWORD>(v));
}

const Damage kDamages[] = {
    {"KXS texts",
     [](std::vector<BYTE>& f, size_t filler) {
         CObjectFactory factory;
         COFDeviceKXS kxs(&factory);
         Append(f, Head(OF_TYPE_KXS));
         Append(f, DeviceBytes(kxs, 12)); // text count, border count, reserved
         Dword(f, filler / 1);
     }},
    {"pins",
     [](std::vector<BYTE>& f, size_t filler) {
         Append(f, Head(OF_TYPE_CAMERA));
         CKxArchive ar(f);
         ar.WriteDouble(0);
         ar.WriteDouble(0);
         ar.WriteString("");
         ar.WriteDword(static_cast<DWORD>(filler / COFPin::kMinBytes));
     }},
    {"links",
     [](std::vector<BYTE>& f, size_t filler) {
         Append(f, Head(OF_TYPE_CAMERA));
         CKxArchive ar(f);
         ar.WriteDouble(0);
         ar.WriteDouble(0);
         ar.WriteString("");
         ar.WriteDword(1);
         for (int i = 0; i < 8; ++i)
             ar.WriteDword(0);
         ar.WriteString("");
         ar.WriteDword(0);
         ar.WriteDword(static_cast<DWORD>(filler / COFPin::kLinkBytes));
     }},
    {"border vertices",
     [](std::vector<BYTE>& f, size_t filler) {
         CObjectFactory factory;
         COFDeviceKXS kxs(&factory);
         Append(f, Head(OF_TYPE_KXS));
         Append(f, DeviceBytes(kxs, 8)); // border count, reserved
         Dword(f, filler / CBorderKXS::kVertexBytes);
     }},
    {"template points",
     [](std::vector<BYTE>& f, size_t filler) {
         Append(f, Head(OF_TYPE_COUNT));
         CKxArchive ar(f);
         ar.WriteDword(1);
         ar.WriteDword(static_cast<DWORD>((filler + 2) / COFTemplateDCBit::kMinBytes));
         ar.WriteString("");
         ar.WriteString("");
     }},
    {"devices of a group",
     [](std::vector<BYTE>& f, size_t filler) {
         std::vector<BYTE> head = Head(OF_TYPE_CAMERA);
         head.resize(head.size() - 4); // the camera group's count is the damaged one
         Append(f, head);
         Dword(f, filler / COFDevice::kMinBytes);
     }},
    {"templates",
     [](std::vector<BYTE>& f, size_t filler) {
         Append(f, Head(OF_TYPE_COUNT));
         Dword(f, filler / COFTemplateDC::kMinBytes);
     }},
};

TEST(SetupMemory, DamagedCountsBuildNoMoreThanTheFileAllows)
{
    CKxLogCapture log{0};
    plat::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = plat::JoinPath(dir.Path(), "damaged.kxs");
    const bool measured = !kSanitized && ResetPeak();
    if (!measured)
        std::printf("peak resident size not measured (sanitizer build or no clear_refs)\n");

    // Zeros make every item valid and small, 0x5A makes long texts, 0xFF breaks the first item.
    for (const BYTE fill : {BYTE{0x00}, BYTE{0x5A}, BYTE{0xFF}}) {
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(std::string(d.what) + ", filler " + std::to_string(fill));
            size_t fileSize = 0;
            {
                std::vector<BYTE> file;
                d.write(file, kFiller);
                file.resize(file.size() + kFiller, fill);
                fileSize = file.size();
                CKxBitCodeFile out(9); // as the setup file is stored
                ASSERT_EQ(out.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite), TRUE);
                ASSERT_EQ(out.Write(file.data(), static_cast<UINT>(file.size())), TRUE);
                ASSERT_EQ(out.Close(), TRUE);
            }
            ASSERT_GE(fileSize, kFiller); // the setup bytes; the nine-bit file on disk is 9/8 of them
            if (measured) {
                ASSERT_TRUE(ResetPeak());
            }
            const size_t before = measured ? PeakResident() : 0;
            size_t peak = 0;
            {
                CObjectFactory factory;
                EXPECT_EQ(factory.Load(path), 0);
                EXPECT_NE(factory.GetReadError(), 0u);
                EXPECT_TRUE(log.Has("Exception 0x"));
                peak = measured ? PeakResident() : 0;
            }
            log.Clear();
            if (measured) {
                std::printf("%-20s filler %02X: file %zu KiB, resident before %zu KiB, peak %zu KiB (%.2f x file)\n",
                            d.what, fill, fileSize >> 10, before >> 10, peak >> 10,
                            static_cast<double>(peak) / static_cast<double>(fileSize));
                EXPECT_LT(peak, 4 * fileSize);
            }
        }
    }
}

// A large but honest list stays well inside the allowance and loads whole.
TEST(SetupMemory, AnHonestListOfManyEmptyTextsLoads)
{
    CObjectFactory factory;
    auto kxs = std::make_unique<COFDeviceKXS>(&factory);
    kxs->m_texts.assign(100000, std::string());
    kxs->m_texts.back() = std::string(300, 'x');
    ASSERT_NE(factory.AddDevice(std::move(kxs)), nullptr);
    std::vector<BYTE> bytes;
    CKxArchive out(bytes);
    factory.Serialize(out);

    CObjectFactory back;
    ASSERT_EQ(back.LoadFromBytes(bytes.data(), bytes.size(), ""), 1);
    const auto* read = dynamic_cast<const COFDeviceKXS*>(back.GetObject(0, OF_TYPE_KXS));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->m_texts.size(), 100000u);
    EXPECT_EQ(read->m_texts.back(), std::string(300, 'x'));
}

// The allowance itself: the bytes read so far (none, some, all) pay for twice their size
// plus the slack; one byte more is refused.
TEST(SetupMemory, ChargesPastTheAllowanceAreRefused)
{
    std::vector<BYTE> data(1000);
    for (const size_t read : {size_t{0}, size_t{400}, size_t{1000}}) {
        SCOPED_TRACE(read);
        CKxArchive ar(data.data(), data.size());
        ar.Skip(read);
        ar.Charge(CKxArchive::kBuiltPerByte * read + CKxArchive::kSlackBytes);
        EXPECT_FALSE(ar.CanCharge(1));
        try {
            ar.Charge(1);
            FAIL() << "no refusal";
        } catch (const CKxArchiveException& e) {
            EXPECT_EQ(e.GetCode(), KX_ARCHIVE_TOO_LARGE);
        }
    }
    std::vector<BYTE> out;
    CKxArchive store(out);
    store.Charge(size_t{1} << 40); // storing builds nothing
    EXPECT_EQ(store.GetCharged(), 0u);
}

} // namespace
