// The supply voltage from the board driver's raw count: the calibration's figures, its
// steps where the voltage goes down as the count goes up, and the counts above its table.

#include "recorder/system/Voltage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kScale = static_cast<float>(1.8 / 1023);
double raw(double count) { return count * kScale / 39 * 859; }
}  // namespace

TEST(ConvVoltage, GivesTheCalibratedVoltsToSixDecimals) {
    struct Case { double count; double volts; };
    const Case cases[] = {
        {0, 0.82},          {1, 0.858755},     {229, 9.694847},  {230, 9.643602},  {265, 10.800020},
        {747, 29.189830},   {300, 12.146438},  {310, 12.523986}, {620, 24.357971}, {1006, 39.087321},
    };
    for (const Case& c : cases) EXPECT_NEAR(convVoltage(c.count), c.volts, 0.5e-6) << "count " << c.count;
}

TEST(ConvVoltage, FallsAtTheBandStepsTheCalibrationHas) {
    for (int count : {230, 240, 257, 388, 513, 638, 771, 899})
        EXPECT_LT(convVoltage(count), convVoltage(count - 1)) << "count " << count;
    for (int count = 1; count <= 1023; ++count) {
        const double step = convVoltage(count) - convVoltage(count - 1);
        EXPECT_GT(step, -0.12) << "count " << count;   // a band step is at most a tenth of a volt
        EXPECT_LT(step, 0.32) << "count " << count;
    }
}

TEST(ConvVoltage, AddsTheLastCorrectionFromCount1007UpAndTheFirstBelowTheTable) {
    for (double count : {1007.0, 1023.0, 1024.0, 4095.0, 1e6})
        EXPECT_NEAR(convVoltage(count) - raw(count), 0.35, 1e-6) << "count " << count;
    EXPECT_NEAR(convVoltage(1006) - raw(1006), 0.10, 1e-6);
    for (double count : {-1.0, -1e6, 229.0})
        EXPECT_NEAR(convVoltage(count) - raw(count), 0.82, 1e-6) << "count " << count;
    EXPECT_EQ(convVoltage(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

TEST(ConvVoltage, NotANumberGetsTheLastCorrectionAndLeavesIt) {
    convVoltage(310);
    EXPECT_TRUE(std::isnan(convVoltage(std::nan(""))));
    EXPECT_NEAR(convVoltage(310) - raw(310), 0.51, 1e-6);
}

TEST(ConvVoltage, TheDirectIndexAgreesWithASearchOfTheBounds) {
    const VoltageBands bands = voltage_bands();
    auto searched = [&](double count) {
        const double r = raw(count);
        const double* end = bands.bounds + bands.count - 1;
        return r + bands.adds[std::upper_bound(bands.bounds, end, r) - bands.bounds];
    };
    for (double count = -8; count <= 1100; count += 1.0 / 64)
        ASSERT_EQ(convVoltage(count), searched(count)) << "count " << count;
    // Either side of every bound, as close as a double allows.
    const double per_volt = 1 / raw(1);
    for (unsigned i = 0; i + 1 < bands.count; ++i) {
        const double at = bands.bounds[i] * per_volt;
        for (double count : {std::nextafter(at, 0.0), at, std::nextafter(at, 2000.0)})
            ASSERT_EQ(convVoltage(count), searched(count)) << "bound " << i;
    }
}
