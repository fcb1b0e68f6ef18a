#pragma once
// The 16-bit PCM WAV files of the sound fixture: a reader for the capture side and a
// writer whose header stays valid after every block, so that a process that ends without
// closing its sound device still leaves a readable file.

#include <cstdint>
#include <cstdio>
#include <vector>

struct WavData {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<int16_t> samples;   // interleaved
};

// Reads a 16-bit PCM WAV file. 0, or -1 when it is missing or not such a file.
int wav_read(const char* path, WavData* out);

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Starts a new file (or appends to one of the same format when append is set).
    int Open(const char* path, unsigned rate, unsigned channels, bool append);
    int Write(const int16_t* samples, size_t frames);
    void Close();

private:
    void UpdateHeader();

    FILE* m_File = nullptr;
    unsigned m_Channels = 0;
    uint32_t m_DataBytes = 0;
};
