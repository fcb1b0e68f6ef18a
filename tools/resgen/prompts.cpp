/*
 * Generates a sine-tone WAV for each name in the list, after creating the target directory with
 * its parents. A prompt's position in the list sets its frequency, so inserting or reordering
 * names changes the tones of others. The first failure ends the run and leaves the files already
 * written in place.
 */
#include "prompts.h"

#include "wav_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

const char* const kPromptNames[] = {"00.wav", "03.wav", "04.wav", "05.wav", "06.wav", "08.wav",
                                    "09.wav", "10.wav", "11.wav", "12.wav", "13.wav", "event.wav",
                                    "fcws.wav", "fvdw.wav", "ldws.wav", "touch.wav"};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int kPromptCount = sizeof kPromptNames / sizeof kPromptNames[0];

namespace {
constexpr unsigned kRate = 16000;
constexpr unsigned kChannels = 2;
constexpr double kAmplitude = 8000;
constexpr double kBaseHz = 300;
constexpr double kStepHz = 100;
constexpr double kSeconds = 0.5;
constexpr double kClickSeconds = 0.1;

int make_dirs(const std::string& path) {
    // Makes each prefix that ends before a slash, then the full path: "a/b" gives "a", then "a/b".
    // Starting at 1 keeps a leading slash from producing an empty name.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "resgen: cannot make %s: %s\n", part.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

int write_tone(const std::string& path, double hz, double seconds) {
    // Frames count sample pairs, not single samples: 0.5 s gives 8000 frames and 16000 interleaved
    // values. Write is passed the frame count.
    const size_t frames = static_cast<size_t>(kRate * seconds);
    std::vector<int16_t> samples(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * hz * i / kRate)));
        for (unsigned c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
    }
    WavWriter w;
    if (w.Open(path.c_str(), kRate, kChannels, false) != 0 || w.Write(samples.data(), frames) != 0) {
        fprintf(stderr, "resgen: cannot write %s\n", path.c_str());
        return -1;
    }
    w.Close();
    return 0;
}
}  // namespace

int write_prompts(const std::string& res_dir, const std::string& language) {
    const std::string dir = res_dir + "/" + language + "/wav";
    if (make_dirs(dir) != 0) return -1;
    for (int k = 0; k < kPromptCount; ++k) {
        // The click differs only in length; its frequency still follows the list, and at index 15
        // that is 300 + 100 * 15 = 1800 Hz.
        const bool click = strcmp(kPromptNames[k], "touch.wav") == 0;
        if (write_tone(dir + "/" + kPromptNames[k], kBaseHz + kStepHz * k, click ? kClickSeconds : kSeconds) != 0)
            return -1;
    }
    return 0;
}
