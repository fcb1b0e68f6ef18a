/*
 * Reads and writes 16-bit PCM WAV files with little-endian fields built byte by byte. wav_read
 * loads the whole file and walks its chunks until it has a usable format followed by the samples.
 * WavWriter puts down a fixed 44-byte header, or uses wav_read to decide whether an existing file
 * can be continued, and then patches the two size fields after each block. Open has to succeed
 * before Write accepts samples.
 */
#include "wav_file.h"

#include <cstring>

namespace {
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// The top byte is widened to unsigned before its shift, since a value of 128 or more would
// otherwise reach the sign bit of an int.
uint32_t get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void header(unsigned char* h, unsigned rate, unsigned channels, uint32_t data_bytes) {
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<uint16_t>(channels));
    put32(h + 24, rate);
    put32(h + 28, rate * channels * 2);
    put16(h + 32, static_cast<uint16_t>(channels * 2));
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}
}  // namespace

// On -1 the rate and channels in out may already have been overwritten.
int wav_read(const char* path, WavData* out) {
    FILE* f = fopen(path, "rbe");
    if (!f) return -1;
    std::vector<unsigned char> all;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
    fclose(f);
    if (all.size() < 12 || memcmp(all.data(), "RIFF", 4) != 0 || memcmp(all.data() + 8, "WAVE", 4) != 0)
        return -1;
    bool have_fmt = false;
    for (size_t pos = 12; pos + 8 <= all.size();) {
        const unsigned char* c = all.data() + pos;
        uint32_t size = get32(c + 4);
        size_t body = pos + 8;
        size_t avail = all.size() - body;
        if (memcmp(c, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
            if (get16(c + 8) != 1 || get16(c + 22) != 16) return -1;
            out->channels = get16(c + 10);
            out->rate = get32(c + 12);
            have_fmt = out->channels > 0 && out->rate > 0;
        } else if (memcmp(c, "data", 4) == 0 && have_fmt) {
            // A data chunk that claims more than the file holds is cut to what is there, and an
            // odd last byte is dropped: 7 bytes give 3 samples.
            size_t bytes = size < avail ? size : avail;
            out->samples.resize(bytes / 2);
            memcpy(out->samples.data(), all.data() + body, out->samples.size() * 2);
            return 0;
        }
        // Chunks are padded to an even length, so a 5-byte body moves on by 6.
        pos = body + size + (size & 1);
    }
    return -1;
}

WavWriter::~WavWriter() { Close(); }

int WavWriter::Open(const char* path, unsigned rate, unsigned channels, bool append) {
    Close();
    m_Channels = channels;
    m_DataBytes = 0;
    if (append) {
        WavData old;
        if (wav_read(path, &old) == 0 && old.rate == rate && old.channels == channels) {
            m_File = fopen(path, "r+be");
            if (m_File) {
                m_DataBytes = static_cast<uint32_t>(old.samples.size() * 2);
                fseek(m_File, 44 + m_DataBytes, SEEK_SET);
                return 0;
            }
        }
    }
    m_File = fopen(path, "w+be");
    if (!m_File) return -1;
    unsigned char h[44];
    header(h, rate, channels, 0);
    fwrite(h, 1, sizeof h, m_File);
    fflush(m_File);
    return 0;
}

int WavWriter::Write(const int16_t* samples, size_t frames) {
    if (!m_File) return -1;
    // The item size is one frame, 4 bytes in stereo, so a short write counts complete frames only.
    size_t n = fwrite(samples, 2 * m_Channels, frames, m_File);
    m_DataBytes += static_cast<uint32_t>(n * 2 * m_Channels);
    UpdateHeader();
    return n == frames ? 0 : -1;
}

void WavWriter::UpdateHeader() {
    // The position is restored after the patching, or the next Write would land on the header.
    long here = ftell(m_File);
    unsigned char size[4];
    put32(size, 36 + m_DataBytes);
    fseek(m_File, 4, SEEK_SET);
    fwrite(size, 1, 4, m_File);
    put32(size, m_DataBytes);
    fseek(m_File, 40, SEEK_SET);
    fwrite(size, 1, 4, m_File);
    fseek(m_File, here, SEEK_SET);
    fflush(m_File);
}

void WavWriter::Close() {
    if (m_File) fclose(m_File);
    m_File = nullptr;
}
