#pragma once
// What the sound fixture's card played: the playback WAV it appends to under the root
// (run/sound/playback.wav), read whole, and the tones in it, in the order they played.
// Tones are told apart by the silence between them: the mixer pads every stream it flushes
// to a whole block, so two prompts played back to back are never joined.

#include <cstdint>
#include <string>
#include <vector>

struct PlayedTone {
    double hz;        // from the zero crossings of the first channel
    double seconds;
};

// The interleaved samples of a 16-bit PCM WAV at a host path, with its rate and channel
// count. false when it is missing or not such a file.
bool read_playback_wav(const std::string& host_path, std::vector<int16_t>* samples, unsigned* rate,
                       unsigned* channels);

// The tones of the WAV, in order; empty when it is missing.
std::vector<PlayedTone> played_tones(const std::string& host_path);

// Waits up to timeout_ms (host time) until the card has written count tones whole (each
// followed by its silence), and returns the tones then in the WAV.
std::vector<PlayedTone> wait_played_tones(const std::string& host_path, size_t count, int timeout_ms = 10000);

// Frequencies, each rounded to a multiple of step_hz (the prompts' tones lie 100 Hz apart).
std::vector<int> tone_hz(const std::vector<PlayedTone>& tones, int step_hz = 100);
