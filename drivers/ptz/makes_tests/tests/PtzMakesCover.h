// The rows of kPtzMakes that the makes tests and the makes fuzz target stand for, so a
// table that must hold every make fails for the one it lacks. A make is named by its
// row's simulator mode, which the rows of one driver share (selvik and selvik2, the two
// Philips G3 rows).
#pragma once

#include "drivers/ptz/PtzMakes.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace ptzmakes {

// Makes with tests of their own (drivers/ptz/tests: PelcoTest, DunmereTest).
inline constexpr std::string_view kTestedElsewhere[] = {"pelco", "dunmere"};

constexpr bool TestedHere(const KxPtzMake& m)
{
    for (std::string_view mode : kTestedElsewhere)
        if (mode == m.simMode)
            return false;
    return true;
}

// Whether table (its rows' simulator modes given by key) has the make of this row.
template <class Table, class Key>
constexpr bool Has(const Table& table, Key key, const KxPtzMake& m)
{
    for (const auto& row : table)
        if (std::string_view(key(row)) == m.simMode)
            return true;
    return false;
}

template <class Table, class Key>
constexpr bool HasEveryMake(const Table& table, Key key)
{
    for (const KxPtzMake& m : kPtzMakes)
        if (TestedHere(m) && !Has(table, key, m))
            return false;
    return true;
}

// The makes tested here that table lacks, as "mode (title)" separated by commas; empty
// when it has them all. except: the modes it leaves out on purpose.
template <class Table, class Key>
std::string Uncovered(const Table& table, Key key, std::initializer_list<std::string_view> except = {})
{
    std::string missing;
    for (size_t i = 0; i < kPtzMakeCount; ++i) {
        const KxPtzMake& m = kPtzMakes[i];
        bool skip = !TestedHere(m) || Has(table, key, m);
        for (size_t j = 0; j < i; ++j)
            skip = skip || std::string_view(kPtzMakes[j].simMode) == m.simMode; // named once
        for (std::string_view mode : except)
            skip = skip || mode == m.simMode;
        if (!skip)
            missing += (missing.empty() ? "" : ", ") + std::string(m.simMode) + " (" + m.title + ")";
    }
    return missing;
}

} // namespace ptzmakes
