#pragma once
// Helpers shared by the files of CKxDeviceKXS only.

namespace KxsDeviceLocal {

inline constexpr const char* kRead = "CKxDeviceKXS::ReadProc";
inline constexpr const char* kWriteRead = "CKxDeviceKXS::WriteReadProc";
inline constexpr const char* kWrite = "CKxDeviceKXS::WriteProc";

inline bool IsCameraCode(int code) { return (code >= 2 && code <= 11) || (code >= 13 && code <= 16); }

inline int Pct(int done, int total) { return total > 0 ? done * 100 / total : 100; }

// True when a percentage differs from the last one reported, which it then becomes.
inline bool Changed(int pct, int& last)
{
    if (pct == last)
        return false;
    last = pct;
    return true;
}

} // namespace KxsDeviceLocal
