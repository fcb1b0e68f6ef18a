// Conversions per second of the supply-voltage calibration, over every count the 10-bit
// ADC gives, against a plain std::upper_bound over the same band bounds.

#include "recorder/system/Voltage.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
constexpr double kScale = static_cast<float>(1.8 / 1023);

void BM_ConvVoltage(benchmark::State& state) {
    int count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convVoltage(count));
        count = (count + 1) & 1023;
    }
}

void BM_UpperBoundOverTheSameBounds(benchmark::State& state) {
    const VoltageBands bands = voltage_bands();
    const double* end = bands.bounds + bands.count - 1;
    int count = 0;
    for (auto _ : state) {
        const double raw = count * kScale / 39 * 859;
        benchmark::DoNotOptimize(raw + bands.adds[std::upper_bound(bands.bounds, end, raw) - bands.bounds]);
        count = (count + 1) & 1023;
    }
}
}  // namespace

BENCHMARK(BM_ConvVoltage);
BENCHMARK(BM_UpperBoundOverTheSameBounds);
BENCHMARK_MAIN();
