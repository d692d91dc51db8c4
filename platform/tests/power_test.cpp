/*
 * Checks that a power inhibitor can be installed behind the global accessor and removed again,
 * with nullptr bringing back the same default object.
 */
#include "platform/PowerInhibit.h"

#include <gtest/gtest.h>

using namespace plat;

TEST(PowerInhibit, DefaultBackendInhibitsNothingAndFakeCounts)
{
    PowerInhibitor& def = GetPowerInhibitor();
    EXPECT_FALSE(def.Inhibit());
    def.Release();

    FakePowerInhibitor fake;
    SetPowerInhibitor(&fake);
    EXPECT_EQ(&GetPowerInhibitor(), &fake);
    EXPECT_TRUE(GetPowerInhibitor().Inhibit());
    EXPECT_TRUE(fake.active);
    GetPowerInhibitor().Release();
    EXPECT_FALSE(fake.active);
    fake.result = false;
    EXPECT_FALSE(GetPowerInhibitor().Inhibit());
    // The call that returned false is counted as well.
    EXPECT_EQ(fake.inhibits, 2);
    EXPECT_EQ(fake.releases, 1);

    SetPowerInhibitor(nullptr);
    EXPECT_EQ(&GetPowerInhibitor(), &def);
}
