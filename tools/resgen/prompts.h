#pragma once
// The voice prompts as tones: one WAV per prompt name in the mixer's own format (16-bit
// stereo at 16 kHz, so nothing is resampled), a sine of its own frequency per prompt, so a
// test can tell from the sound card's output which prompts played and in which order.
// Row k of the list is 300 + 100 k Hz, 0.5 s long (touch.wav, the key click, 0.1 s), at an
// amplitude of 8,000.

#include <string>

// The prompt file names, in the list's order.
extern const char* const kPromptNames[];
extern const int kPromptCount;

// Writes res_dir/LANG/wav/NAME for every prompt. 0, or -1 with a message.
int write_prompts(const std::string& res_dir, const std::string& language);
