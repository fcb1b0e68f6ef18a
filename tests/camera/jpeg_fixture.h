#pragma once
// Helpers of the photo and JPEG tests: ION pictures, NV12 test pictures, and the outside
// checkers (ffprobe, ffmpeg) run on the pictures the code under test writes.

#include "camera/ion/video_ion_alloc.h"
#include "support/run_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// One ION buffer of w x h x num / den bytes, freed with the object.
class IonPicture {
public:
    IonPicture(int w, int h, int num = 3, int den = 2) : m_W(w), m_H(h) {
        EXPECT_EQ(video_ion_alloc_rational(&m_Ion, w, h, num, den), 0);
    }
    ~IonPicture() { video_ion_free(&m_Ion); }
    IonPicture(const IonPicture&) = delete;
    IonPicture& operator=(const IonPicture&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(m_Ion.buffer); }
    int fd() const { return m_Ion.fd; }
    size_t size() const { return m_Ion.size; }
    int width() const { return m_W; }
    int height() const { return m_H; }

private:
    video_ion m_Ion = VIDEO_ION_INIT;
    int m_W, m_H;
};

// A smooth picture with some detail (tight NV12), so that coding errors stay small.
inline void fill_test_nv12(uint8_t* f, int w, int h, int seed = 0) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[size_t(y) * w + x] = uint8_t(32 + (x * 160) / w + ((y + seed) * 40) / h + (((x / 8 + y / 8) & 1) ? 12 : 0));
    uint8_t* uv = f + size_t(w) * h;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            uv[size_t(y) * w + 2 * x] = uint8_t(96 + (x * 64) / (w / 2));
            uv[size_t(y) * w + 2 * x + 1] = uint8_t(160 - (y * 64) / (h / 2));
        }
}

// A temporary file removed with the object.
class TempFile {
public:
    explicit TempFile(const char* suffix) {
        char tmpl[] = "/tmp/vexmora-camera-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        unlink(tmpl);
        m_Path = std::string(tmpl) + suffix;
    }
    ~TempFile() { unlink(m_Path.c_str()); }
    const std::string& path() const { return m_Path; }
    void Write(const void* data, size_t size) const {
        FILE* f = std::fopen(m_Path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

private:
    std::string m_Path;
};

// "codec,width,height\n" of the first video stream of a file.
inline std::string probe_file(const std::string& path) {
    return run_text("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " +
                    path);
}

inline std::string probe_picture(const uint8_t* data, size_t size) {
    TempFile f(".jpg");
    f.Write(data, size);
    return probe_file(f.path());
}

// The picture of a file decoded by ffmpeg as packed pixels of pix_fmt.
inline std::string decode_file(const std::string& path, const char* pix_fmt) {
    return run_text("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt " + pix_fmt + " -");
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// A 16 x 16 grey baseline JPEG (one component, every sample 128), which the coder's
// encoder does not make.
inline std::vector<uint8_t> grey_jpeg_16x16() {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    b.insert(b.end(), sof, sof + sizeof sof);
    for (uint8_t table : {0x00, 0x10}) {   // one-code DC and AC tables
        const uint8_t dht[] = {0xFF, 0xC4, 0x00, 0x14, table, 1};
        b.insert(b.end(), dht, dht + sizeof dht);
        b.insert(b.end(), 16, 0);
    }
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xFF, 0xD9};
    b.insert(b.end(), sos, sos + sizeof sos);
    return b;
}
