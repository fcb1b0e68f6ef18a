#pragma once
// Helpers of the encoder and stamp tests: ION frames wrapped as encoder buffers, a moving
// test picture, and the outside checkers (ffprobe, ffmpeg) on files the tests write.

#include "camera/ion/video_ion_alloc.h"
#include "media/encoder/buffer.h"
#include "support/run_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// One ION buffer of w x h x num / den bytes, freed with the object.
class CIonFrame {
public:
    CIonFrame(int w, int h, int num = 3, int den = 2) : m_W(w), m_H(h) {
        EXPECT_EQ(video_ion_alloc_rational(&m_Ion, w, h, num, den), 0);
    }
    ~CIonFrame() { video_ion_free(&m_Ion); }
    CIonFrame(const CIonFrame&) = delete;
    CIonFrame& operator=(const CIonFrame&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(m_Ion.buffer); }
    size_t size() const { return m_Ion.size; }
    video_ion& ion() { return m_Ion; }
    // The description an encoder takes; size 0 means the whole buffer.
    BufferData Data(size_t size = 0) const {
        BufferData d;
        d.width_ = m_W;
        d.height_ = m_H;
        d.vir_addr_ = m_Ion.buffer;
        d.mem_size_ = size ? size : m_Ion.size;
        d.ion_data_.fd_ = m_Ion.fd;
        d.ion_data_.client_ = m_Ion.client;
        d.ion_data_.handle_ = m_Ion.handle;
        return d;
    }

private:
    video_ion m_Ion = VIDEO_ION_INIT;
    int m_W, m_H;
};

// A textured picture moving by 4 pixels a frame, packed NV12 as the cameras give it.
inline void fill_moving_nv12(uint8_t* f, int w, int h, int index) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned v = unsigned(x + index * 4) * 2654435761u ^ unsigned(y) * 40503u;
            f[size_t(y) * w + x] = uint8_t(64 + ((v >> 13) & 127));
        }
    std::memset(f + size_t(w) * h, 128, size_t(w) * h / 2);
}

// A temporary file removed with the object.
class CTempFile {
public:
    explicit CTempFile(const char* suffix) {
        char tmpl[] = "/tmp/vexmora-media-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        unlink(tmpl);
        m_Path = std::string(tmpl) + suffix;
    }
    ~CTempFile() { unlink(m_Path.c_str()); }
    const std::string& path() const { return m_Path; }
    void Write(const std::vector<uint8_t>& bytes) const {
        FILE* f = std::fopen(m_Path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string m_Path;
};

// NAL unit types of an Annex B buffer, in order.
inline std::vector<int> nal_types(const uint8_t* b, size_t n) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < n; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) types.push_back(b[i + 3] & 0x1F);
    return types;
}

// Decoded pictures of an Annex B file as packed NV12 frames of w x h.
inline std::vector<uint8_t> decode_nv12(const std::string& path, int w, int h, int frames) {
    std::string raw = run_text("ffmpeg -v error -f h264 -i " + path + " -frames:v " +
                               std::to_string(frames) + " -f rawvideo -pix_fmt nv12 -");
    EXPECT_EQ(raw.size(), size_t(w) * h * 3 / 2 * frames);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

inline double mean_luma(const uint8_t* nv12, int w, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) s += nv12[size_t(y) * w + x];
    return s / double((x1 - x0) * (y1 - y0));
}

// The generated logos under the root (prepare-root.sh installs them; copied from the build
// tree's res/ when it has not).
inline void install_watermark_resources(const std::string& root_dir) {
    const std::string dir = root_dir + "/vexmora/res/watermark";
    if (access((dir + "/watermark_1440p.bmp").c_str(), R_OK) == 0) return;
    run_text("mkdir -p " + dir + " && cp " VEXMORA_BINARY_DIR "/res/watermark/*.bmp " + dir + "/");
}
