// The PTZ camera makes, one row each: the numbers a setup file stores for the make, its
// line and its line pin, the words of a readable site, the line's name, where the
// camera's address sits in its address block, and the simulator that plays it. The
// setup reader, the site builder, the setup writer and ovra-sim all read their lists
// from here; the per-make classes are bound to the rows in devices/adapters/CameraMakes.h
// and tools/sim/ptz/makes_SimFactory.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

struct KxPtzMake
{
    int make;               // make code of a PTZ camera object (stored in setup files)
    const char* word;       // the make in a readable site ("Make=vicon")
    const char* title;      // "Vicon S2000"
    int lineKind;           // line kind of the socket the camera sits on (stored)
    const char* lineWord;   // that line kind in a readable site ("LineKind=vicon")
    const char* lineSuffix; // the line's name is its port followed by this
    int linePin;            // the pin type that links the camera to its line (stored)
    const char* pinWord;    // that pin type in a readable site ("Pin0=line-vicon > ...")
    const char* pinText;    // the editor's text of that pin type
    int addressAt;          // first byte of the address in the camera's 36-byte block
    int addressBytes;       // 1, 2 (little-endian) or 4
    const char* simMode;    // the ovra-sim mode of the camera
};

// Makes that share a line (Selvik and Selvik 2, the two Philips G3 conversions) repeat
// its fields, and the Doppler cameras name the multi-drop line they sit on: rows of one
// line kind agree (checked below). Codes, line kinds and pins are the setup file's:
// never change one, a new make takes the next free numbers.
inline constexpr KxPtzMake kPtzMakes[] = {
    {1, "selvik", "Selvik", 1, "selvik-ptz", "(Selvik PTZ)", 6, "line-selvik-ptz", "line <SELVIK PTZ>", 0, 4, "selvik"},
    {2, "selvik2", "Selvik", 1, "selvik-ptz", "(Selvik PTZ)", 6, "line-selvik-ptz", "line <SELVIK PTZ>", 0, 4, "selvik"},
    {3, "mic1300", "MIC1-300", 5, "mic1300", "(MIC1-300 PTZ)", 9, "line-mic1300", "line <MIC1-300 PTZ>", 12, 1,
     "mic1300"},
    {4, "tks576", "JVC TK-S576", 6, "tks576", "(JVC TK-S576 PTZ)", 10, "line-tks576", "line <TK-S576 PTZ>", 13, 1,
     "tks576"},
    {5, "philips-g3", "Philips G3 AutoDome", 7, "philips-g3", "(Philips G3 AutoDome PTZ)", 11, "line-philips-g3",
     "line <PHILIPS G3 PTZ>", 14, 2, "pg3ad"},
    {6, "vicon", "Vicon S2000", 9, "vicon", "(Vicon S2000 PTZ)", 12, "line-vicon", "line <VICON S2000 PTZ>", 16, 1,
     "vicon"},
    {7, "doppler", "Dunmere", 0, "multidrop", "(MultiDrop)", 5, "line-md", "line <MULTI-DROP>", 17, 1, "dunmere"},
    {8, "doppler2", "Dunmere", 0, "multidrop", "(MultiDrop)", 5, "line-md", "line <MULTI-DROP>", 20, 1, "dunmere"},
    {9, "american-dynamics", "American Dynamics", 10, "american-dynamics", "(American Dynamics PTZ)", 13, "line-ad",
     "line <AMERICAN DYNAMICS PTZ>", 32, 1, "ad"},
    {10, "philips-g3-alt", "Philips G3 AutoDome", 7, "philips-g3", "(Philips G3 AutoDome PTZ)", 11, "line-philips-g3",
     "line <PHILIPS G3 PTZ>", 14, 2, "pg3ad"},
    {11, "pelco", "Pelco", 11, "pelco", "(Pelco PTZ)", 22, "line-pelco", "line <PELCO PTZ>", 33, 1, "pelco"},
};

inline constexpr size_t kPtzMakeCount = std::size(kPtzMakes);
// The line kind the cameras of no make run on: they share the multi-drop line.
inline constexpr int kPtzMultiDropLine = 0;
// The camera object's address block.
inline constexpr int kPtzAddressBlockBytes = 36;

// Lookups; null when no make has it.
constexpr const KxPtzMake* FindPtzMake(int make)
{
    for (const KxPtzMake& m : kPtzMakes)
        if (m.make == make)
            return &m;
    return nullptr;
}
// The first make on a line kind (the makes of one line agree on its fields).
constexpr const KxPtzMake* FindPtzMakeOfLine(int lineKind)
{
    for (const KxPtzMake& m : kPtzMakes)
        if (m.lineKind == lineKind)
            return &m;
    return nullptr;
}
constexpr const KxPtzMake* FindPtzMakeOfPin(int pin)
{
    for (const KxPtzMake& m : kPtzMakes)
        if (m.linePin == pin)
            return &m;
    return nullptr;
}
// A camera line of its own: not the multi-drop line that the Doppler cameras share. It
// compares no row pointer with null, which g++ does not fold under -fsanitize=undefined.
constexpr bool IsPtzCameraLine(int lineKind)
{
    if (lineKind == kPtzMultiDropLine)
        return false;
    for (const KxPtzMake& m : kPtzMakes)
        if (m.lineKind == lineKind)
            return true;
    return false;
}

namespace kx_ptz_detail {
constexpr bool Same(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
constexpr bool RowsAgree()
{
    for (size_t i = 0; i < kPtzMakeCount; ++i) {
        const KxPtzMake& a = kPtzMakes[i];
        if (!a.word || !a.title || !a.lineWord || !a.lineSuffix || !a.pinWord || !a.pinText || !a.simMode)
            return false;
        if (a.addressAt < 0 || a.addressBytes < 1 || a.addressBytes > 4 ||
            a.addressAt + a.addressBytes > kPtzAddressBlockBytes)
            return false;
        for (size_t j = 0; j < i; ++j) {
            const KxPtzMake& b = kPtzMakes[j];
            if (a.make == b.make || Same(a.word, b.word))
                return false;
            const bool oneLine = a.lineKind == b.lineKind;
            if (oneLine != (a.linePin == b.linePin) || oneLine != Same(a.lineWord, b.lineWord) ||
                oneLine != Same(a.pinWord, b.pinWord))
                return false;
            if (oneLine && (!Same(a.lineSuffix, b.lineSuffix) || !Same(a.pinText, b.pinText)))
                return false;
        }
    }
    return true;
}
} // namespace kx_ptz_detail

static_assert(kx_ptz_detail::RowsAgree(),
              "kPtzMakes: a make code or word used twice, rows of one line kind that differ, or an address "
              "outside the block");
