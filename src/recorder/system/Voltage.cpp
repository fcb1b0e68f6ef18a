#include "recorder/system/Voltage.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {
// 1.8 V over 1023 counts, kept in single precision as the board's calibration was made.
constexpr double kScale = static_cast<float>(1.8 / 1023);
constexpr double kDividerIn = 39;
constexpr double kDividerOut = 859;

// Band i + 1 starts at kBound[i]; band 0 covers everything below the first bound. The first
// bound is the double 8.9, the others and every correction are single-precision values.
constexpr size_t kBands = 143;
constexpr double kBound[kBands - 1] = {
    8.9,    9.27f,  9.46f,  9.57f,  9.68f,  9.95f,  10.06f, 10.27f, 10.46f, 10.57f, 10.78f, 11.17f,
    11.38f, 11.47f, 11.58f, 11.69f, 11.78f, 11.99f, 12.30f, 12.39f, 12.70f, 13.21f, 13.52f, 13.60f,
    13.69f, 13.80f, 14.11f, 14.42f, 14.51f, 14.74f, 14.86f, 15.00f, 15.51f, 15.72f, 15.81f, 16.20f,
    16.31f, 16.40f, 16.61f, 16.70f, 16.81f, 17.41f, 17.51f, 17.70f, 17.81f, 18.60f, 18.81f, 18.90f,
    19.01f, 19.20f, 19.31f, 19.50f, 19.62f, 19.88f, 20.18f, 20.28f, 20.49f, 20.99f, 21.08f, 21.68f,
    21.99f, 22.08f, 22.38f, 22.48f, 22.89f, 22.99f, 23.09f, 23.18f, 23.39f, 23.48f, 23.67f, 23.78f,
    23.87f, 24.18f, 24.72f, 24.85f, 24.96f, 25.27f, 25.36f, 25.46f, 25.57f, 25.88f, 25.97f, 26.26f,
    26.36f, 26.47f, 26.67f, 26.77f, 26.87f, 26.98f, 27.36f, 27.47f, 27.56f, 27.67f, 28.56f, 28.66f,
    28.86f, 28.95f, 29.06f, 29.59f, 29.72f, 29.86f, 30.06f, 30.16f, 30.36f, 30.56f, 30.66f, 31.05f,
    31.35f, 32.44f, 32.65f, 32.75f, 32.85f, 33.26f, 33.35f, 33.44f, 33.73f, 33.85f, 34.45f, 34.58f,
    34.70f, 34.84f, 34.93f, 35.04f, 35.24f, 35.34f, 35.63f, 35.74f, 35.84f, 36.03f, 37.02f, 37.12f,
    37.22f, 37.32f, 37.42f, 37.82f, 38.02f, 38.12f, 38.32f, 38.60f, 38.71f, 39.00f,
};
constexpr double kAdd[kBands] = {
    0.82f, 0.73f, 0.63f, 0.64f, 0.63f, 0.62f, 0.55f, 0.54f, 0.53f, 0.54f, 0.53f, 0.52f, 0.53f, 0.52f, 0.53f,
    0.52f, 0.51f, 0.52f, 0.51f, 0.50f, 0.51f, 0.50f, 0.49f, 0.48f, 0.50f, 0.51f, 0.50f, 0.49f, 0.48f, 0.49f,
    0.46f, 0.44f, 0.40f, 0.39f, 0.38f, 0.39f, 0.40f, 0.39f, 0.40f, 0.39f, 0.40f, 0.39f, 0.40f, 0.39f, 0.40f,
    0.39f, 0.40f, 0.39f, 0.40f, 0.39f, 0.40f, 0.39f, 0.40f, 0.38f, 0.32f, 0.33f, 0.32f, 0.31f, 0.32f, 0.33f,
    0.32f, 0.31f, 0.32f, 0.33f, 0.32f, 0.31f, 0.32f, 0.31f, 0.32f, 0.31f, 0.32f, 0.33f, 0.32f, 0.33f, 0.32f,
    0.28f, 0.26f, 0.24f, 0.23f, 0.25f, 0.24f, 0.23f, 0.22f, 0.24f, 0.25f, 0.24f, 0.23f, 0.24f, 0.23f, 0.24f,
    0.23f, 0.24f, 0.23f, 0.24f, 0.23f, 0.24f, 0.25f, 0.24f, 0.25f, 0.24f, 0.21f, 0.19f, 0.15f, 0.14f, 0.15f,
    0.14f, 0.15f, 0.14f, 0.16f, 0.15f, 0.16f, 0.15f, 0.16f, 0.15f, 0.14f, 0.15f, 0.16f, 0.17f, 0.16f, 0.15f,
    0.12f, 0.11f, 0.06f, 0.07f, 0.06f, 0.07f, 0.06f, 0.07f, 0.06f, 0.07f, 0.08f, 0.09f, 0.08f, 0.09f, 0.08f,
    0.09f, 0.08f, 0.09f, 0.08f, 0.09f, 0.11f, 0.10f, 0.35f,
};

// A direct index over steps of 10 mV between the first and the last bound: the entry of a
// step is a band near the value, which one or two comparisons then settle. Built at compile
// time, so a reading costs a multiplication and a few comparisons.
constexpr int kStepsPerVolt = 100;
constexpr int kFirstStep = 890;
constexpr int kLastStep = 3900;

struct BandIndex {
    uint8_t band[kLastStep - kFirstStep + 1] = {};
    constexpr BandIndex() {
        size_t b = 0;
        for (int s = kFirstStep; s <= kLastStep; ++s) {
            const double lo = static_cast<double>(s) / kStepsPerVolt;
            while (b < kBands - 1 && kBound[b] < lo) ++b;
            band[s - kFirstStep] = static_cast<uint8_t>(b);
        }
    }
};
constexpr BandIndex kIndex;

// The band holding raw, which must be a number.
size_t band_of(double raw) {
    if (raw < kBound[0]) return 0;
    if (raw >= kBound[kBands - 2]) return kBands - 1;
    double step = std::floor(raw * kStepsPerVolt);
    if (step < kFirstStep) step = kFirstStep;
    if (step > kLastStep) step = kLastStep;
    size_t b = kIndex.band[static_cast<int>(step) - kFirstStep];
    while (b > 0 && raw < kBound[b - 1]) --b;
    while (b < kBands - 1 && raw >= kBound[b]) ++b;
    return b;
}

// The correction of the last call; shared by every caller's thread.
std::atomic<double> g_VolMargin{0};
}  // namespace

double convVoltage(double count) {
    const double raw = count * kScale / kDividerIn * kDividerOut;
    if (std::isnan(raw)) return raw + g_VolMargin.load(std::memory_order_relaxed);
    const double add = kAdd[band_of(raw)];
    g_VolMargin.store(add, std::memory_order_relaxed);
    return raw + add;
}

VoltageBands voltage_bands() { return VoltageBands{kBound, kAdd, static_cast<unsigned>(kBands)}; }
