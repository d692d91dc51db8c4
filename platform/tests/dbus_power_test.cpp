#include "platform/dbus/DBusPowerInhibit.h"

#include <gtest/gtest.h>

using namespace plat;

// The tests run with both bus addresses pointing nowhere.
TEST(DBusPowerInhibit, WithoutABusItFailsAndGoesOn)
{
    DBusPowerInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Inhibit());
    EXPECT_FALSE(inhibitor.ScreenSaverInhibited());
    EXPECT_FALSE(inhibitor.SleepInhibited());
    EXPECT_FALSE(inhibitor.LastError().empty());
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Inhibit()); // may be tried again
    SetPowerInhibitor(&inhibitor);
    EXPECT_FALSE(GetPowerInhibitor().Inhibit());
    SetPowerInhibitor(nullptr);
}
