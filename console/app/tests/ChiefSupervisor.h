// The supervisor the console tests store and type in the logon dialog.
#pragma once

// A password no temporary folder, pty, pid or generated name can hold by chance, so a
// test may look for it in the log and find it only where the console wrote it.
inline constexpr const char* kChiefPassword = "Secret-7c1e9b-never-in-a-path";
// Wrong by the letters' case alone: the check is exact.
inline constexpr const char* kChiefWrongCase = "SECRET-7C1E9B-NEVER-IN-A-PATH";
