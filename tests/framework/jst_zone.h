#pragma once
// A test in a zone nine hours east of UTC, in a fresh sandbox root: a clock or RTC that
// slips into UTC shows at once. The clock is re-anchored and the zone restored afterwards.

#include "board/clock.h"
#include "support/test_root.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

class JstZone : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "JST-9", 1);
        tzset();
    }
    void TearDown() override {
        board_clock_reset(1.0);
        unsetenv("TZ");
        tzset();
    }
    TestRoot m_Root;
};
