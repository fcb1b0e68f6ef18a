/*
 * Runs the RGA copy, turn, mirror and scale calls on real ION buffers and compares the output byte
 * for byte with a picture worked out separately. IonBuf supplies the descriptors and mapped
 * memory. Blocks draws a grid of flat squares into the source, turns or mirrors the grid itself,
 * and draws the expected result at the destination's size. The fixture opens a handle before a
 * test and closes it afterwards, while one TestRoot serves the whole suite. The rk_rga_host_ calls
 * inject failures, hold an open back and report the last operation.
 */
#include "rga/rga.h"

#include "ion/ion.h"
#include "support/test_root.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// An ION buffer of the test, mapped.
class IonBuf {
public:
    // Each step needs the one before, so the chain stops at the first failure and m_Data stays
    // null. The sentinel values of the members tell the destructor how far it got. The mapping is
    // shared, so bytes written through data() are the ones the RGA calls reach through the
    // descriptor.
    explicit IonBuf(size_t size) : m_Size(size) {
        m_Client = ion_open();
        if (m_Client < 0 || ion_alloc(m_Client, size, 0, ION_HEAP_CONTIG_MASK, 0, &m_Handle) ||
            ion_share(m_Client, m_Handle, &m_Fd))
            return;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
        if (p != MAP_FAILED) m_Data = static_cast<uint8_t*>(p);
    }
    ~IonBuf() {
        if (m_Data) munmap(m_Data, m_Size);
        if (m_Fd >= 0) close(m_Fd);
        if (m_Client >= 0) ion_close(m_Client);
    }
    // A copy would unmap the same memory and close the same descriptors a second time.
    IonBuf(const IonBuf&) = delete;
    IonBuf& operator=(const IonBuf&) = delete;
    int fd() const { return m_Fd; }
    // Returns 0 when the address cannot be had, so a caller must rule out 0 before adding an
    // offset to it.
    unsigned long phys() const {
        unsigned long p = 0;
        return ion_get_phys(m_Client, m_Handle, &p) == 0 ? p : 0;
    }
    uint8_t* data() const { return m_Data; }
    size_t size() const { return m_Size; }
    std::vector<uint8_t> bytes() const { return {m_Data, m_Data + m_Size}; }

private:
    size_t m_Size;
    int m_Client = -1;
    ion_user_handle_t m_Handle = 0;
    int m_Fd = -1;
    uint8_t* m_Data = nullptr;
};

// A picture made of uniform square blocks, so that what a scaler must produce is known
// exactly for whole-number ratios whatever its sampling phase: the test turns, mirrors and
// resizes the small block grid and renders the result as the reference.
struct Blocks {
    int gw, gh;                      // grid size in blocks
    std::vector<uint8_t> y, u, v;    // one value per block, row by row

    // Values are pushed row by row, which is the order at() indexes. The formulas keep y within 16
    // to 235 and u and v at 219 or less, so padding filled with 0xff cannot be mistaken for
    // picture data.
    static Blocks pattern(int gw, int gh) {
        Blocks b{gw, gh, {}, {}, {}};
        for (int j = 0; j < gh; ++j)
            for (int i = 0; i < gw; ++i) {
                b.y.push_back(static_cast<uint8_t>(16 + (i * 37 + j * 11) % 220));
                b.u.push_back(static_cast<uint8_t>(20 + (i * 13 + j * 29) % 200));
                b.v.push_back(static_cast<uint8_t>(30 + (i * 7 + j * 53) % 190));
            }
        return b;
    }
    int at(int i, int j) const { return j * gw + i; }

    // Clockwise by quarter turns; then optionally left to right.
    Blocks turned(int rotate, bool mirror) const {
        bool swap = rotate == 90 || rotate == 270;
        // The planes are copied only to give the result its size; the loop overwrites each cell,
        // as a turn or mirror maps cells one to one.
        Blocks o{swap ? gh : gw, swap ? gw : gh, y, u, v};
        for (int j = 0; j < o.gh; ++j)
            for (int i = 0; i < o.gw; ++i) {
                int si = 0, sj = 0;
                // Works backwards, finding for each result cell (i, j) the source cell it comes
                // from. With a 4x2 grid turned by 90, result (0, 0) reads source (0, 1) and result
                // (1, 0) reads (0, 0), so the top row is the old left column from the bottom up.
                // An angle outside these four would fill the grid from cell (0, 0).
                switch (rotate) {
                case 0: si = i; sj = j; break;
                case 90: si = j; sj = gh - 1 - i; break;
                case 180: si = gw - 1 - i; sj = gh - 1 - j; break;
                case 270: si = gw - 1 - j; sj = i; break;
                }
                // The mirror is applied to the result's column, so it flips the picture as it
                // stands after the turn.
                int d = o.at(mirror ? o.gw - 1 - i : i, j);
                o.y[d] = y[at(si, sj)];
                o.u[d] = u[at(si, sj)];
                o.v[d] = v[at(si, sj)];
            }
        return o;
    }

    // Into a picture whose luma rows are stride bytes apart and whose chroma plane starts
    // at stride x vstride; vsub 2 for NV12, 1 for NV16; block size bw x bh pixels at (ox, oy).
    void render(uint8_t* p, int stride, int vstride, int vsub, int bw, int bh, int ox = 0,
                int oy = 0) const {
        for (int yy = 0; yy < gh * bh; ++yy)
            for (int xx = 0; xx < gw * bw; ++xx)
                p[(oy + yy) * stride + ox + xx] = y[at(xx / bw, yy / bh)];
        // The chroma plane starts after vstride rows, not after the picture's last row, so
        // vertical padding is skipped.
        uint8_t* c = p + stride * vstride;
        for (int yy = 0; yy < gh * bh / vsub; ++yy)
            for (int xx = 0; xx < gw * bw / 2; ++xx) {
                // A chroma pair takes the block of the first pixel it covers: with 4-pixel blocks,
                // pair 3 sits at pixel 6 and so in block 1. Block width must be even, and for NV12
                // the height too, or a pair would straddle two blocks. The offset ox must also be
                // even to keep U on even bytes.
                int k = at(2 * xx / bw, vsub * yy / bh);
                uint8_t* s = c + (oy / vsub + yy) * stride + ox + 2 * xx;
                s[0] = u[k];
                s[1] = v[k];
            }
    }
};

class Rga : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override { m_Rga = rk_rga_open(); }
    void TearDown() override { rk_rga_close(m_Rga); }
    static TestRoot* s_Root;
    int m_Rga = -1;
};
TestRoot* Rga::s_Root = nullptr;

constexpr int NV12 = RK_FORMAT_YCbCr_420_SP;
constexpr int NV16 = RK_FORMAT_YCbCr_422_SP;

// NV12 takes 3 half-bytes per pixel and any other format is counted as 4, so 64x32 gives 3072 or
// 4096 bytes. Multiplying before halving keeps the result whole.
size_t yuv_bytes(int w, int h, int fmt) { return static_cast<size_t>(w) * h * (fmt == NV12 ? 3 : 4) / 2; }

TEST_F(Rga, OpenGivesDistinctPositiveHandles) {
    EXPECT_GT(m_Rga, 0);
    int other = rk_rga_open();
    EXPECT_GT(other, 0);
    EXPECT_NE(other, m_Rga);
    EXPECT_EQ(rk_rga_close(other), 0);
    EXPECT_EQ(rk_rga_close(other), -1);
    // Only one open is made to fail; the one in the thread below must succeed again.
    rk_rga_host_fail_open(1);
    EXPECT_EQ(rk_rga_open(), -1);
    // A held open returns once released.
    rk_rga_host_hold_open(1);
    std::atomic<int> held{0};
    std::thread opener([&] { held = rk_rga_open(); });
    // It does not matter whether the thread has reached the open yet: if it has, it is let go, and
    // if not, it finds no hold. The join then makes sure held has its final value.
    rk_rga_host_hold_open(0);
    opener.join();
    EXPECT_GT(held.load(), 0);
    rk_rga_close(held);
}

TEST_F(Rga, TurnsAndMirrorsExactlyAtEachRightAngle) {
    struct Case { int fmt; int rotate; bool mirror; int sw, sh, dw, dh; };
    const Case cases[] = {
        {NV12, 0, false, 64, 32, 64, 32},  {NV12, 90, false, 64, 32, 32, 64},
        {NV12, 180, false, 64, 32, 64, 32}, {NV12, 270, false, 64, 32, 32, 64},
        {NV12, 0, true, 64, 32, 64, 32},    {NV16, 90, false, 64, 32, 32, 64},
        {NV16, 180, false, 64, 32, 64, 32}, {NV16, 0, true, 64, 32, 64, 32},
        // turned and halved at once, as the preview composer does into small windows
        {NV12, 270, false, 64, 32, 16, 32}, {NV12, 90, false, 128, 64, 32, 64},
    };
    // Blocks of 4 pixels become 2 when halved, the smallest size that still covers a whole NV12
    // chroma sample.
    const int kBlock = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fmt " << c.fmt << " rotate " << c.rotate
                                          << (c.mirror ? " mirrored " : " ") << c.dw << "x" << c.dh);
        Blocks src = Blocks::pattern(c.sw / kBlock, c.sh / kBlock);
        int vsub = c.fmt == NV12 ? 2 : 1;
        IonBuf in(yuv_bytes(c.sw, c.sh, c.fmt)), out(yuv_bytes(c.dw, c.dh, c.fmt));
        src.render(in.data(), c.sw, c.sh, vsub, kBlock, kBlock);
        // The mirror call takes no angle, so the mirrored cases in the table must have rotate 0 to
        // match turned().
        int rc = c.mirror ? rk_rga_ionfd_to_ionfd_mirror(m_Rga, in.fd(), c.sw, c.sh, c.fmt, c.sw,
                                                         c.sh, out.fd(), c.dw, c.dh, c.fmt)
                          : rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), c.sw, c.sh, c.fmt, c.sw,
                                                         c.sh, out.fd(), c.dw, c.dh, c.fmt, c.rotate);
        ASSERT_EQ(rc, 0);
        Blocks want = src.turned(c.rotate, c.mirror);
        std::vector<uint8_t> ref(out.size());
        // The block size follows from the turned grid: 64x32 turned by 270 is an 8x16 grid, which
        // in 16x32 pixels gives blocks of 2x2.
        want.render(ref.data(), c.dw, c.dh, vsub, c.dw / want.gw, c.dh / want.gh);
        EXPECT_EQ(out.bytes(), ref);
    }
}

TEST_F(Rga, ScalesByWholeRatiosAndConvertsChromaLayout) {
    struct Case { int sfmt, dfmt, sw, sh, dw, dh; };
    const Case cases[] = {
        {NV12, NV12, 64, 32, 32, 16},   // halved
        {NV12, NV12, 32, 16, 96, 64},   // three and four times
        {NV16, NV12, 64, 32, 64, 32},   // 4:2:2 camera frame to the NV12 layer
        {NV12, NV16, 64, 32, 128, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        Blocks src = Blocks::pattern(8, 4);
        IonBuf in(yuv_bytes(c.sw, c.sh, c.sfmt)), out(yuv_bytes(c.dw, c.dh, c.dfmt));
        src.render(in.data(), c.sw, c.sh, c.sfmt == NV12 ? 2 : 1, c.sw / 8, c.sh / 4);
        // The four numbers after the destination format are the target rectangle, here the whole
        // picture, and the last two are the source strides.
        ASSERT_EQ(rk_rga_ionfd_to_ionfd_scal(m_Rga, in.fd(), c.sw, c.sh, c.sfmt, out.fd(), c.dw,
                                             c.dh, c.dfmt, 0, 0, c.dw, c.dh, c.sw, c.sh), 0);
        std::vector<uint8_t> ref(out.size());
        src.render(ref.data(), c.dw, c.dh, c.dfmt == NV12 ? 2 : 1, c.dw / 8, c.dh / 4);
        EXPECT_EQ(out.bytes(), ref);
    }
}

TEST_F(Rga, ScaleIntoARectangleLeavesTheRestOfTheDestination) {
    Blocks src = Blocks::pattern(4, 2);
    IonBuf in(yuv_bytes(32, 16, NV12)), out(yuv_bytes(64, 48, NV12));
    src.render(in.data(), 32, 16, 2, 8, 8);
    memset(out.data(), 0x11, out.size());
    ASSERT_EQ(rk_rga_ionfd_to_ionfd_scal(m_Rga, in.fd(), 32, 16, NV12, out.fd(), 64, 48, NV12, 24,
                                         30, 16, 8, 32, 16), 0);
    std::vector<uint8_t> ref(out.size(), 0x11);
    // The 32x16 source shrinks to 16x8, so its 8-pixel blocks become 4. At (24, 30) the luma
    // starts on row 30 and the chroma on row 15 of its plane; the rest must keep the 0x11 fill.
    src.render(ref.data(), 64, 48, 2, 4, 4, 24, 30);
    EXPECT_EQ(out.bytes(), ref);
}

TEST_F(Rga, ReadsTheSourceByItsStrides) {
    // A decoder frame of 48x20 inside 64x32 strides: the padding must not leak in.
    Blocks src = Blocks::pattern(6, 5);
    IonBuf in(yuv_bytes(64, 32, NV12)), out(yuv_bytes(48, 20, NV12));
    memset(in.data(), 0xff, in.size());
    // The chroma goes to offset 64 * 32, not 48 * 20, so a reader that ignored the vertical stride
    // would pick up 0xff bytes instead.
    src.render(in.data(), 64, 32, 2, 8, 4);
    ASSERT_EQ(rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 48, 20, NV12, 64, 32, out.fd(), 48, 20,
                                           NV12, 0), 0);
    std::vector<uint8_t> ref(out.size());
    src.render(ref.data(), 48, 20, 2, 8, 4);
    EXPECT_EQ(out.bytes(), ref);
}

TEST_F(Rga, ExtendedTurnReadsStridesRoundedUpTo16AndEveryOperationIsRecorded) {
    // A JPEG picture of 40x20 decoded into 48x32 strides, turned a quarter into 20x40.
    Blocks src = Blocks::pattern(5, 5);
    IonBuf in(yuv_bytes(48, 32, NV16)), out(yuv_bytes(20, 40, NV12));
    memset(in.data(), 0xff, in.size());
    src.render(in.data(), 48, 32, 1, 8, 4);
    // This call takes no strides: 40x20 is read as lying in 48x32, both sizes rounded up to the
    // next multiple of 16.
    ASSERT_EQ(rk_rga_ionfd_to_ionfd_rotate_ext(m_Rga, in.fd(), 40, 20, NV16, out.fd(), 20, 40, NV12, 90), 0);
    std::vector<uint8_t> ref(out.size());
    Blocks want = src.turned(90, false);
    want.render(ref.data(), 20, 40, 2, 4, 8);
    EXPECT_EQ(out.bytes(), ref);
    rga_host_op op;
    rk_rga_host_last_op(&op);
    // Kept so that the refused call below can be shown to add exactly one record.
    const unsigned count = op.count;
    EXPECT_EQ(op.src_w, 40);
    EXPECT_EQ(op.src_h, 20);
    EXPECT_EQ(op.src_vir_w, 48);
    EXPECT_EQ(op.src_vir_h, 32);
    EXPECT_EQ(op.src_fmt, NV16);
    EXPECT_EQ(op.dst_w, 20);
    EXPECT_EQ(op.dst_h, 40);
    EXPECT_EQ(op.dst_fmt, NV12);
    EXPECT_EQ(op.rotate, 90);
    EXPECT_EQ(op.mirror, 0);
    EXPECT_EQ(op.result, 0);
    // A refused operation is recorded too, with its result.
    EXPECT_EQ(rk_rga_ionfd_to_ionfd_mirror(m_Rga, in.fd(), 40, 20, NV12, 48, 32, -1, 40, 20, NV12), -1);
    rk_rga_host_last_op(&op);
    EXPECT_EQ(op.count, count + 1);
    EXPECT_EQ(op.mirror, 1);
    EXPECT_EQ(op.result, -1);
}

TEST_F(Rga, PackedRgbTurnsInItsOwnFormat) {
    IonBuf in(4 * 2 * 4), out(2 * 4 * 4);
    // Each pixel carries its index as a whole 32-bit value, so a swapped channel would show as
    // well as a misplaced pixel.
    for (uint32_t i = 0; i < 8; ++i) memcpy(in.data() + 4 * i, &i, 4);   // pixel value = index
    ASSERT_EQ(rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 4, 2, RK_FORMAT_BGRA_8888, 4, 2, out.fd(),
                                           2, 4, RK_FORMAT_BGRA_8888, 90), 0);
    // 0 1 2 3 / 4 5 6 7 turned clockwise: rows 4 0 / 5 1 / 6 2 / 7 3.
    const uint32_t want[8] = {4, 0, 5, 1, 6, 2, 7, 3};
    EXPECT_EQ(memcmp(out.data(), want, sizeof want), 0);
}

TEST_F(Rga, ReadsASourceByItsPhysicalAddress) {
    // A 3 x 2 RGB565 picture 84 bytes into its allocation, as a header-led buffer holds it.
    constexpr size_t kOffset = 84;
    // The source ends exactly with its last pixel, at 84 + 12 = 96 bytes, which lets the two
    // refusals below test the very edge.
    IonBuf in(kOffset + 3 * 2 * 2), out(2 * 3 * 2);
    for (uint16_t i = 0; i < 6; ++i) memcpy(in.data() + kOffset + 2 * i, &i, 2);
    // A zero here means the lookup failed, and the addresses built from it below would be
    // meaningless.
    ASSERT_NE(in.phys(), 0u);
    ASSERT_EQ(rk_rga_phy_to_ionfd_rotate(m_Rga, in.phys() + kOffset, 3, 2, RK_FORMAT_RGB_565, 3, 2,
                                         out.fd(), 2, 3, RK_FORMAT_RGB_565, 270), 0);
    // 0 1 2 / 3 4 5 turned a quarter anticlockwise: rows 2 5 / 1 4 / 0 3.
    const uint16_t want[6] = {2, 5, 1, 4, 0, 3};
    EXPECT_EQ(memcmp(out.data(), want, sizeof want), 0);

    EXPECT_EQ(rk_rga_phy_to_ionfd_rotate(m_Rga, in.phys() + in.size(), 1, 1, RK_FORMAT_RGB_565, 1, 1,
                                         out.fd(), 1, 1, RK_FORMAT_RGB_565, 0), -1)
        << "an address past the allocation names no memory";
    // The 3x2 picture itself fits, but a vertical stride of 4 makes it 24 bytes, running from 84
    // to 108 in an allocation of 96.
    EXPECT_EQ(rk_rga_phy_to_ionfd_rotate(m_Rga, in.phys() + kOffset, 3, 2, RK_FORMAT_RGB_565, 3, 4,
                                         out.fd(), 2, 3, RK_FORMAT_RGB_565, 270), -1)
        << "a picture running past the allocation's end";
}

TEST_F(Rga, RefusesWhatDoesNotFitAndWritesNothing) {
    IonBuf in(yuv_bytes(64, 32, NV12)), out(yuv_bytes(64, 32, NV12));
    memset(out.data(), 0x42, out.size());
    int closed = rk_rga_open();
    rk_rga_close(closed);
    struct Case { const char* what; int rc; };
    // The calls run in order while the table is being filled, so the loop below only checks stored
    // results, and one look at the output afterwards covers them all. The sizes sit just past what
    // is allowed: 64x64 NV12 needs 6144 bytes where the buffer has 3072, and a rectangle at 40
    // that is 32 wide ends at 72 in a picture of 64.
    const Case cases[] = {
        {"unknown source format", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 32, 5, 64, 32, out.fd(), 64, 32, NV12, 0)},
        {"unknown destination format", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 64, 32, 99, 0)},
        {"yuv into rgb", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 16, 16, NV12, 16, 16, out.fd(), 16, 16, RK_FORMAT_RGB_565, 0)},
        {"not a right angle", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 64, 32, NV12, 45)},
        {"source wider than its stride", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 32, NV12, 32, 32, out.fd(), 64, 32, NV12, 0)},
        {"source larger than its buffer", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 64, NV12, 64, 64, out.fd(), 64, 32, NV12, 0)},
        {"destination larger than its buffer", rk_rga_ionfd_to_ionfd_rotate(m_Rga, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 128, 32, NV12, 0)},
        {"rectangle past the edge", rk_rga_ionfd_to_ionfd_scal(m_Rga, in.fd(), 64, 32, NV12, out.fd(), 64, 32, NV12, 40, 0, 32, 32, 64, 32)},
        {"negative rectangle", rk_rga_ionfd_to_ionfd_scal(m_Rga, in.fd(), 64, 32, NV12, out.fd(), 64, 32, NV12, -2, 0, 16, 16, 64, 32)},
        {"empty size", rk_rga_ionfd_to_ionfd_mirror(m_Rga, in.fd(), 0, 32, NV12, 64, 32, out.fd(), 64, 32, NV12)},
        {"no descriptor", rk_rga_ionfd_to_ionfd_mirror(m_Rga, -1, 64, 32, NV12, 64, 32, out.fd(), 64, 32, NV12)},
        {"closed handle", rk_rga_ionfd_to_ionfd_mirror(closed, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 64, 32, NV12)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, -1) << c.what;
    // Makes one valid operation fail. The same call succeeds at the end of the test, so its
    // arguments were not the cause.
    rk_rga_host_fail_ops(1);
    EXPECT_EQ(rk_rga_ionfd_to_ionfd_mirror(m_Rga, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 64, 32, NV12), -1);
    // Must come before that last call, which does write to the output.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out.data()[i], 0x42) << i;
    EXPECT_EQ(rk_rga_ionfd_to_ionfd_mirror(m_Rga, in.fd(), 64, 32, NV12, 64, 32, out.fd(), 64, 32, NV12), 0);
}

}  // namespace
