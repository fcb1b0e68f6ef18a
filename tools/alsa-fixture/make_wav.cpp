// make-wav OUT RATE CHANNELS SECONDS [tone|ramp]: writes a 16-bit WAV for the sound
// fixture's capture side. "ramp" counts the sample index (modulo 32768) so that a test can
// tell which samples arrived; "tone" is a 440 Hz sine.
#include "wav_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUT RATE CHANNELS SECONDS [tone|ramp]\n", argv[0]);
        return 2;
    }
    unsigned rate = static_cast<unsigned>(atoi(argv[2]));
    unsigned channels = static_cast<unsigned>(atoi(argv[3]));
    double seconds = atof(argv[4]);
    bool ramp = argc > 5 && strcmp(argv[5], "ramp") == 0;
    if (rate == 0 || channels == 0 || seconds <= 0) return 2;
    size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        int16_t v = ramp ? static_cast<int16_t>(i % 32768)
                         : static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
        for (unsigned c = 0; c < channels; ++c) s[i * channels + c] = v;
    }
    WavWriter w;
    if (w.Open(argv[1], rate, channels, false) != 0 || w.Write(s.data(), frames) != 0) {
        fprintf(stderr, "make-wav: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
