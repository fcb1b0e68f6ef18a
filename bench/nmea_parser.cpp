// Sentences per second of the NMEA parser over the stream a 1 Hz receiver sends: RMC, GGA,
// GSA and three GSV per second, with the time moving on every second.

#include "recorder/device/nmea_parse.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// XORs the characters after the leading '$' and appends the result as two hex digits plus CR LF.
// The body must not be empty, because the scan starts at its second character.
std::string with_checksum(const char* body) {
    unsigned char sum = 0;
    for (const char* p = body + 1; *p != '\0'; ++p) sum ^= static_cast<unsigned char>(*p);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    return std::string(body) + tail;
}

std::vector<std::string> receiver_stream(int seconds) {
    std::vector<std::string> lines;
    char body[160];
    for (int i = 0; i < seconds; ++i) {
        // Time starts at 12:00:00; i = 1999 gives t = 45199, so 12:33:19. Nothing wraps the hour,
        // so past 43199 seconds it would reach 24.
        const int t = 12 * 3600 + i;
        const int h = t / 3600, m = t / 60 % 60, s = t % 60;
        std::snprintf(body, sizeof(body),
                      "$GPRMC,%02d%02d%02d.00,A,3733.%05d,N,12658.97321,E,35.9,90.0,311224,,,A", h, m, s,
                      41230 + i % 1000);
        lines.push_back(with_checksum(body));
        std::snprintf(body, sizeof(body),
                      "$GPGGA,%02d%02d%02d.00,3733.%05d,N,12658.97321,E,1,08,1.01,%d.0,M,20.0,M,,", h, m, s,
                      41230 + i % 1000, 120 + i % 7);
        lines.push_back(with_checksum(body));
        lines.push_back(with_checksum("$GPGSA,A,3,23,29,07,08,09,18,26,28,,,,,1.94,1.18,1.54"));
        lines.push_back(with_checksum("$GPGSV,3,1,10,23,38,230,44,29,71,156,47,07,29,116,41,08,09,081,36"));
        lines.push_back(with_checksum("$GPGSV,3,2,10,09,23,313,42,18,58,210,45,26,13,041,37,28,41,276,44"));
        // Satellites 10 and 05 end in an empty field, so the parser also meets blanks.
        lines.push_back(with_checksum("$GPGSV,3,3,10,10,04,311,,05,03,198,"));
    }
    return lines;
}

void BM_NmeaParseMixedStream(benchmark::State& state) {
    // 2000 seconds at six sentences each make 12000 strings, built before the timed loop.
    const std::vector<std::string> lines = receiver_stream(2000);
    gps_fix_record fix;
    // Cleared once only; the same record is passed to each call.
    std::memset(&fix, 0, sizeof(fix));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nmea_parse(lines[next].c_str(), &fix));
        // Wrapping sends the stream's time back from 12:33:19 to 12:00:00.
        if (++next == lines.size()) next = 0;
    }
    // One iteration parses one sentence, so iterations count sentences.
    state.SetItemsProcessed(state.iterations());
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NmeaParseMixedStream);

}  // namespace

BENCHMARK_MAIN();
