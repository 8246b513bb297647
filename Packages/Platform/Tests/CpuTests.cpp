#include "Platform/Cpu.hpp"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(Cpu, OneSwitchChoosesTheWideFormsAndItsGuardPutsItBack)
{
    ASSERT_TRUE(cpu::wideVectorsEnabled()); // the default
    EXPECT_TRUE(!cpu::hasAvx2() || cpu::hasAvx()); // AVX2 comes with AVX
    EXPECT_EQ(cpu::useAvx(), cpu::hasAvx());
    EXPECT_EQ(cpu::useAvx2(), cpu::hasAvx2());
    {
        const cpu::ScopedWideVectors off(false);
        EXPECT_FALSE(cpu::useAvx());
        EXPECT_FALSE(cpu::useAvx2());
        {
            const cpu::ScopedWideVectors on(true);
            EXPECT_EQ(cpu::useAvx2(), cpu::hasAvx2());
        }
        EXPECT_FALSE(cpu::wideVectorsEnabled()); // the inner guard put back the outer setting
    }
    EXPECT_TRUE(cpu::wideVectorsEnabled());
    // A guard also puts the setting back when a failing assertion leaves its scope early.
    const auto leaveEarly = [] {
        const cpu::ScopedWideVectors off(false);
        throw 1;
    };
    EXPECT_THROW(leaveEarly(), int);
    EXPECT_TRUE(cpu::wideVectorsEnabled());
}
