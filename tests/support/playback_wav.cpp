/*
 * Turns the playback WAV into a list of tones. The first channel is cut into sounding spans
 * wherever it stays quiet long enough, spans too short to be a tone are dropped, and the rest get
 * a frequency and a length. Waiting is done by reading the whole file again every few
 * milliseconds, since it grows while the card plays.
 */
#include "support/playback_wav.h"

#include "wav_file.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {
// A sample below this counts as silence; a tone of the prompts' amplitude dips below it
// only for a sample or two around each zero crossing.
constexpr int kQuiet = 64;
// Silent frames that end a tone, and the shortest run of sound that counts as one.
constexpr size_t kGapFrames = 32;
constexpr size_t kMinToneFrames = 160;

struct Span {
    size_t begin, end;   // frames
    bool closed;         // silence follows it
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
            // The end is the first quiet frame: with sound up to frame 299, the 32nd quiet frame
            // is 331, and 331 + 1 - 32 gives 300.
            spans.push_back({begin, i + 1 - quiet, true});
            in_tone = false;
        }
    }
    // Sound that reaches the end of the file may still be growing, so it is not marked closed and
    // wait_played_tones does not count it.
    if (in_tone) spans.push_back({begin, frames - quiet, false});
    return spans;
}

double frequency(const std::vector<int16_t>& s, unsigned channels, unsigned rate, const Span& span) {
    size_t rising = 0;
    for (size_t i = span.begin + 1; i < span.end; ++i)
        if (s[(i - 1) * channels] < 0 && s[i * channels] >= 0) ++rising;
    // Each rising crossing is one period: 99 of them in 800 frames at 8000 Hz give 990 Hz, which
    // tone_hz brings to 1000 at a step of 100.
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

namespace {
// The tones of a WAV; *closed counts those followed by silence.
std::vector<PlayedTone> tones_of(const std::string& host_path, size_t* closed) {
    std::vector<int16_t> s;
    unsigned rate = 0, channels = 0;
    std::vector<PlayedTone> tones;
    *closed = 0;
    if (!read_playback_wav(host_path, &s, &rate, &channels) || channels == 0 || rate == 0) return tones;
    for (const Span& span : sounding_spans(s, channels)) {
        if (span.end - span.begin < kMinToneFrames) continue;
        tones.push_back({frequency(s, channels, rate, span), static_cast<double>(span.end - span.begin) / rate});
        if (span.closed) ++*closed;
    }
    return tones;
}
}  // namespace

std::vector<PlayedTone> played_tones(const std::string& host_path) {
    size_t closed = 0;
    return tones_of(host_path, &closed);
}

std::vector<PlayedTone> wait_played_tones(const std::string& host_path, size_t count, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t closed = 0;
        std::vector<PlayedTone> tones = tones_of(host_path, &closed);
        // On a timeout the caller gets the tones found so far, which can be fewer than count, and
        // the last may be unfinished.
        if (closed >= count || std::chrono::steady_clock::now() >= end) return tones;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<int> tone_hz(const std::vector<PlayedTone>& tones, int step_hz) {
    std::vector<int> hz;
    for (const PlayedTone& t : tones) hz.push_back(static_cast<int>(std::lround(t.hz / step_hz)) * step_hz);
    return hz;
}
