#include "support/playback_wav.h"

#include "wav_file.h"

#include <cmath>
#include <cstdlib>

namespace {
// A sample below this counts as silence; a tone of the prompts' amplitude dips below it
// only for a sample or two around each zero crossing.
constexpr int kQuiet = 64;
// Silent frames that end a tone, and the shortest run of sound that counts as one.
constexpr size_t kGapFrames = 32;
constexpr size_t kMinToneFrames = 160;

struct Span {
    size_t begin, end;   // frames
};

std::vector<Span> sounding_spans(const std::vector<int16_t>& s, unsigned channels) {
    std::vector<Span> spans;
    const size_t frames = s.size() / channels;
    size_t begin = 0, quiet = 0;
    bool in_tone = false;
    for (size_t i = 0; i < frames; ++i) {
        const bool loud = std::abs(s[i * channels]) >= kQuiet;
        if (loud) {
            if (!in_tone) begin = i;
            in_tone = true;
            quiet = 0;
        } else if (in_tone && ++quiet >= kGapFrames) {
            spans.push_back({begin, i + 1 - quiet});
            in_tone = false;
        }
    }
    if (in_tone) spans.push_back({begin, frames - quiet});
    return spans;
}

double frequency(const std::vector<int16_t>& s, unsigned channels, unsigned rate, const Span& span) {
    size_t rising = 0;
    for (size_t i = span.begin + 1; i < span.end; ++i)
        if (s[(i - 1) * channels] < 0 && s[i * channels] >= 0) ++rising;
    return rising * static_cast<double>(rate) / static_cast<double>(span.end - span.begin);
}
}  // namespace

bool read_playback_wav(const std::string& host_path, std::vector<int16_t>* samples, unsigned* rate,
                       unsigned* channels) {
    WavData data;
    if (wav_read(host_path.c_str(), &data) != 0) return false;
    *samples = std::move(data.samples);
    *rate = data.rate;
    *channels = data.channels;
    return true;
}

std::vector<PlayedTone> played_tones(const std::string& host_path) {
    std::vector<int16_t> s;
    unsigned rate = 0, channels = 0;
    std::vector<PlayedTone> tones;
    if (!read_playback_wav(host_path, &s, &rate, &channels) || channels == 0 || rate == 0) return tones;
    for (const Span& span : sounding_spans(s, channels)) {
        if (span.end - span.begin < kMinToneFrames) continue;
        tones.push_back({frequency(s, channels, rate, span), static_cast<double>(span.end - span.begin) / rate});
    }
    return tones;
}

std::vector<int> played_tone_hz(const std::string& host_path, int step_hz) {
    std::vector<int> hz;
    for (const PlayedTone& t : played_tones(host_path))
        hz.push_back(static_cast<int>(std::lround(t.hz / step_hz)) * step_hz);
    return hz;
}
