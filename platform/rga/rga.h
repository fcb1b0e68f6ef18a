#pragma once
// Stands in for the board's 2D scaler library (librkrga). Here the work is done on the CPU,
// nearest-neighbour, so that results are exact and testable; buffers are reached through
// their ION descriptors (ion/ion_registry.h). Pictures are described by their size and their
// virtual (stride) size: a semi-planar YUV picture has its luma rows vir_w bytes apart and its
// chroma plane right after vir_w x vir_h bytes. Every call returns 0, or -1 for a bad handle,
// an unknown format, a size or rectangle that does not fit, or a descriptor that maps nothing.

// Format codes of the library.
enum {
    RK_FORMAT_RGBA_8888 = 0,
    RK_FORMAT_RGB_888 = 2,
    RK_FORMAT_BGRA_8888 = 3,
    RK_FORMAT_RGB_565 = 4,
    RK_FORMAT_BGR_888 = 7,
    RK_FORMAT_YCbCr_422_SP = 8,   // NV16
    RK_FORMAT_YCbCr_420_SP = 10,  // NV12
};

// A handle greater than 0, or -1.
int rk_rga_open();
int rk_rga_close(int fd);

// Scales the whole source picture into the rectangle (x, y, w, h) of a destination picture of
// dst_w x dst_h; src_vir_w and src_vir_h are the source's stride width and height.
int rk_rga_ionfd_to_ionfd_scal(int fd, int src_fd, int src_w, int src_h, int src_fmt, int dst_fd,
                               int dst_w, int dst_h, int dst_fmt, int x, int y, int w, int h,
                               int src_vir_w, int src_vir_h);

// Turns the source clockwise by rotate (0, 90, 180 or 270 degrees) and scales it to fill the
// destination picture of dst_w x dst_h.
int rk_rga_ionfd_to_ionfd_rotate(int fd, int src_fd, int src_w, int src_h, int src_fmt,
                                 int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                                 int dst_fmt, int rotate);

// The same turn for a source held in a buffer whose strides are its size rounded up to 16
// (the JPEG decoder's pictures).
int rk_rga_ionfd_to_ionfd_rotate_ext(int fd, int src_fd, int src_w, int src_h, int src_fmt, int dst_fd,
                                     int dst_w, int dst_h, int dst_fmt, int rotate);

// The same turn with the source reached by its physical address (an ION allocation, or a
// place inside one), as the 2D engine reads memory that has no descriptor of its own.
int rk_rga_phy_to_ionfd_rotate(int fd, unsigned long src_phy, int src_w, int src_h, int src_fmt,
                               int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                               int dst_fmt, int rotate);

// Mirrors the source left to right and scales it to fill the destination.
int rk_rga_ionfd_to_ionfd_mirror(int fd, int src_fd, int src_w, int src_h, int src_fmt,
                                 int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                                 int dst_fmt);

// Host controls for tests and tools.
int rk_rga_host_open_handles();
// The last picture operation asked for (whatever its result) and how many were asked for.
struct rga_host_op {
    unsigned count;            // operations since the process started
    int src_w, src_h, src_vir_w, src_vir_h, src_fmt;
    int dst_w, dst_h, dst_fmt;
    int rotate;
    int mirror;
    int result;                // what the call returned
};
void rk_rga_host_last_op(rga_host_op* out);
// While held, opens wait until the hold is released (a user caught while starting).
void rk_rga_host_hold_open(int hold);
// The next `count` opens fail; the next `ops` picture operations fail.
void rk_rga_host_fail_open(int count);
void rk_rga_host_fail_ops(int ops);
