#pragma once
// Stands in for the board's image-enhancement library (deinterlacing and the like), of which
// the recorder uses the YUV deinterlacer. Here it runs on the CPU over ION buffers: a
// picture's addresses are a descriptor in the low 10 bits and a byte offset above them, as
// the board's hardware takes them, and the memory behind a descriptor is found through the
// ION registry. The deinterlaced picture keeps the even rows and makes each odd row, of
// luma and of chroma alike, from its two neighbours (the last from the one above).
// An object serves one thread.

#include <cstdint>

// Picture format codes; the deinterlacer takes semi-planar 4:2:0 (NV12).
enum {
    IEP_FORMAT_YCbCr_420_SP = 18,
};

struct iep_img {
    uint16_t act_w;      // picture size
    uint16_t act_h;
    int16_t x_off;       // start of the picture within the stride
    int16_t y_off;
    uint16_t vir_w;      // stride size
    uint16_t vir_h;
    uint32_t format;
    uint32_t mem_addr;   // luma: descriptor | offset << 10
    uint32_t uv_addr;    // chroma: descriptor | offset << 10
    uint32_t v_addr;     // planar V; 0 for semi-planar pictures
};

class iep_interface {
public:
    static iep_interface* create_new();
    static void reclaim(iep_interface* iep);

    // Source and destination of the next run; 0, or -1 for a missing picture.
    int init(const iep_img* src, const iep_img* dst);
    // Deinterlacing with the library's default settings for the next run. 0.
    int config_yuv_deinterlace();
    // Runs what was configured and returns when the destination is written. 0, or -1 for
    // a run without init or configuration, an unknown format, a size that does not fit
    // its stride, or an address whose descriptor maps too little.
    int run_sync();

    iep_interface(const iep_interface&) = delete;
    iep_interface& operator=(const iep_interface&) = delete;

private:
    iep_interface() = default;
    ~iep_interface() = default;

    bool m_Inited = false;
    bool m_Deinterlace = false;
    iep_img m_Src{};
    iep_img m_Dst{};
};

// Host controls for tests: objects alive, and the next `count` runs fail.
int iep_host_live_objects();
void iep_host_fail_next_run(int count);
