/*
 * Deinterlaces NV12 pictures on the CPU, reading and writing ION buffers directly. init stores the
 * two picture descriptions, config_yuv_deinterlace selects the operation, and run_sync checks both
 * shapes, resolves the four planes to memory and filters luma and chroma in turn. The counts of
 * live objects and forced failures are atomics shared by all objects.
 */
#include "iep/iep.h"

#include "ion/ion_registry.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {
std::atomic<int> g_Live{0};
std::atomic<int> g_FailRuns{0};

constexpr uint32_t kFdBits = 10;

// One plane of a picture, resolved to memory.
struct Plane {
    std::shared_ptr<IonMapping> map;
    uint8_t* base = nullptr;   // the picture's first byte in the plane
};

bool resolve(uint32_t addr, size_t bytes, Plane* out) {
    // Descriptor 5 with offset 4096 is packed as 4194309. The 22 bits left for the offset limit it
    // to 4194303 bytes.
    int fd = int(addr & ((1u << kFdBits) - 1));
    size_t offset = size_t(addr >> kFdBits);
    out->map = ion_map_fd(fd);
    // The offset is tested before it is subtracted, because the unsigned difference would
    // otherwise wrap to a huge size and let the range pass.
    if (!out->map || offset > out->map->size || bytes > out->map->size - offset) return false;
    out->base = static_cast<uint8_t*>(out->map->addr) + offset;
    return true;
}

// Height and vertical offset must be even because the chroma plane has one row for two luma rows.
bool shape_ok(const iep_img& img) {
    return img.format == IEP_FORMAT_YCbCr_420_SP && img.act_w > 0 && img.act_h > 1 && img.x_off >= 0 &&
           img.y_off >= 0 && img.x_off + img.act_w <= img.vir_w && img.y_off + img.act_h <= img.vir_h &&
           (img.act_h & 1) == 0 && (img.y_off & 1) == 0;
}

// Bytes from the plane's first byte to the end of the last row used.
size_t plane_bytes(const iep_img& img, int rows_off, int rows) {
    // The last row counts only up to the picture's right edge: 720 rows of 1280 in a stride of
    // 1920 need 719 * 1920 + 1280 = 1381760 bytes.
    return size_t(rows_off + rows - 1) * img.vir_w + size_t(img.x_off) + img.act_w;
}

// Even rows as they are, odd rows from their neighbours.
void deinterlace(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * src_stride;
        uint8_t* d = dst + size_t(y) * dst_stride;
        if ((y & 1) == 0) {
            // Even rows stay unchanged and odd rows read only even ones, so source and destination
            // may be the same picture; memmove allows that overlap.
            std::memmove(d, s, size_t(w));
            continue;
        }
        const uint8_t* above = s - src_stride;
        // A last odd row has nothing below it and repeats the row above. Elsewhere the average
        // rounds up at half: 10 and 13 give 12.
        const uint8_t* below = y + 1 < h ? s + src_stride : above;
        for (int x = 0; x < w; ++x) d[x] = uint8_t((above[x] + below[x] + 1) / 2);
    }
}
}  // namespace

iep_interface* iep_interface::create_new() {
    g_Live++;
    return new iep_interface;
}

void iep_interface::reclaim(iep_interface* iep) {
    if (!iep) return;
    delete iep;
    g_Live--;
}

int iep_interface::init(const iep_img* src, const iep_img* dst) {
    if (!src || !dst) return -1;
    // The descriptions are copied, but the buffers behind them must still be available at
    // run_sync. Both flags stay set, so a further run repeats the same job.
    m_Src = *src;
    m_Dst = *dst;
    m_Inited = true;
    return 0;
}

int iep_interface::config_yuv_deinterlace() {
    m_Deinterlace = true;
    return 0;
}

int iep_interface::run_sync() {
    // The load keeps ordinary runs from lowering the counter. fetch_sub returns the earlier value,
    // so when two threads race for a count of 1, just one fails.
    if (g_FailRuns.load() > 0 && g_FailRuns.fetch_sub(1) > 0) return -1;
    if (!m_Inited || !m_Deinterlace) return -1;
    const iep_img& s = m_Src;
    const iep_img& d = m_Dst;
    if (!shape_ok(s) || !shape_ok(d) || s.act_w != d.act_w || s.act_h != d.act_h) return -1;
    const int w = s.act_w, h = s.act_h;
    // Each Plane holds a reference to its mapping until this function returns, which keeps the
    // memory in place while the rows are processed.
    Plane sy, suv, dy, duv;
    if (!resolve(s.mem_addr, plane_bytes(s, s.y_off, h), &sy) ||
        !resolve(s.uv_addr, plane_bytes(s, s.y_off / 2, h / 2), &suv) ||
        !resolve(d.mem_addr, plane_bytes(d, d.y_off, h), &dy) ||
        !resolve(d.uv_addr, plane_bytes(d, d.y_off / 2, h / 2), &duv))
        return -1;
    deinterlace(sy.base + size_t(s.y_off) * s.vir_w + s.x_off, s.vir_w,
                dy.base + size_t(d.y_off) * d.vir_w + d.x_off, d.vir_w, w, h);
    // U and V bytes alternate, so a chroma row is as wide as a luma row and there are half as
    // many.
    deinterlace(suv.base + size_t(s.y_off / 2) * s.vir_w + s.x_off, s.vir_w,
                duv.base + size_t(d.y_off / 2) * d.vir_w + d.x_off, d.vir_w, w, h / 2);
    return 0;
}

int iep_host_live_objects() { return g_Live.load(); }

void iep_host_fail_next_run(int count) { g_FailRuns.store(count); }
