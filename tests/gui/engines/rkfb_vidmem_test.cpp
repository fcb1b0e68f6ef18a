// The board display engine's video memory for off-screen surfaces, on memory of the test's.

#include "gui/engines/rkfb_vidmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Sizes in these tests are whole rows of this pitch, so 10 * kPitch is what a surface 10 rows high
// takes: 640 bytes.
constexpr Uint32 kPitch = 64;

// The width is half the pitch, two bytes a pixel: 32 pixels at the default 64. Everything else
// starts at zero, so pixels stays null until an allocation succeeds.
GAL_Surface Surface(int h, Uint32 pitch = kPitch) {
    GAL_Surface s{};
    s.h = h;
    s.w = static_cast<int>(pitch / 2);
    s.pitch = pitch;
    return s;
}

// Keeps the list's order, which the expectations depend on as much as on the sizes.
std::vector<size_t> FreeSizes(const vidmem_list& list) {
    std::vector<size_t> sizes;
    for (const vidmem_bucket* b = list.surfaces.next; b; b = b->next)
        if (!b->used) sizes.push_back(b->size);
    return sizes;
}

class VidMem : public ::testing::Test {
protected:
    void SetUp() override {
        // The fill is not zero, so memory cleared by a free can be told from memory left
        // untouched. Of the 1000 rows the screen takes 100, leaving 900.
        m_Memory.assign(1000 * kPitch, 0x5A);
        ASSERT_EQ(0, vidmem_init(&m_List, m_Memory.data(), 100 * kPitch, m_Memory.size()));
    }
    void TearDown() override { vidmem_release(&m_List); }
    char* Screen() { return m_Memory.data(); }
    std::vector<char> m_Memory;
    vidmem_list m_List;
};

TEST_F(VidMem, FirstFitSplitsTheFreeBucket) {
    EXPECT_EQ(900 * kPitch, m_List.surfaces_memtotal);
    GAL_Surface a = Surface(10), b = Surface(20, kPitch / 2);
    ASSERT_EQ(0, vidmem_alloc(&m_List, &a, kPitch));
    ASSERT_EQ(0, vidmem_alloc(&m_List, &b, kPitch));
    EXPECT_EQ(Screen() + 100 * kPitch, a.pixels) << "right after the visible screen";
    EXPECT_EQ(static_cast<char*>(a.pixels) + 10 * kPitch, b.pixels);
    EXPECT_EQ(kPitch, b.pitch) << "a surface takes the screen's pitch";
    EXPECT_TRUE(b.flags & GAL_HWSURFACE);
    EXPECT_EQ(std::vector<size_t>{870 * kPitch}, FreeSizes(m_List));
    EXPECT_EQ(870 * kPitch, m_List.surfaces_memleft);

    // The wide surface is refused for its pitch of 128 although one row would fit; the huge one
    // asks one row more than the 870 left.
    GAL_Surface wide = Surface(1, kPitch * 2), huge = Surface(871);
    EXPECT_EQ(-1, vidmem_alloc(&m_List, &wide, kPitch)) << "a pitch above the screen's";
    EXPECT_EQ(-1, vidmem_alloc(&m_List, &huge, kPitch)) << "larger than any free bucket";
    EXPECT_EQ(nullptr, huge.pixels);

    // Freed memory is found again, first fit: a small request takes the hole at the front.
    vidmem_free(&m_List, &a);
    GAL_Surface c = Surface(5);
    ASSERT_EQ(0, vidmem_alloc(&m_List, &c, kPitch));
    EXPECT_EQ(Screen() + 100 * kPitch, c.pixels);
    vidmem_free(&m_List, &c);
    vidmem_free(&m_List, &b);
}

TEST_F(VidMem, FreeingMergesWithFreeNeighboursOnBothSidesAndClears) {
    GAL_Surface a = Surface(10), b = Surface(10), c = Surface(10);
    ASSERT_EQ(0, vidmem_alloc(&m_List, &a, kPitch));
    ASSERT_EQ(0, vidmem_alloc(&m_List, &b, kPitch));
    ASSERT_EQ(0, vidmem_alloc(&m_List, &c, kPitch));
    char* bPixels = static_cast<char*>(b.pixels);
    vidmem_free(&m_List, &a);
    vidmem_free(&m_List, &c);   // merges with the free rest after it
    // c's 10 rows join the 870 behind them. a's 10 stay apart because b, still in use, lies
    // between.
    EXPECT_EQ((std::vector<size_t>{10 * kPitch, 880 * kPitch}), FreeSizes(m_List));
    vidmem_free(&m_List, &b);   // joins its free neighbours on both sides
    EXPECT_EQ(std::vector<size_t>{900 * kPitch}, FreeSizes(m_List));
    EXPECT_EQ(900 * kPitch, m_List.surfaces_memleft);
    EXPECT_EQ(nullptr, b.hwdata);
    for (size_t i = 0; i < 10 * kPitch; ++i) ASSERT_EQ(0, bPixels[i]) << "freed pixels are cleared";
    EXPECT_EQ(0x5A, Screen()[0]) << "the screen's own memory is left alone";
}

TEST(VidMemNone, ScreenFillingTheMemoryLeavesNoneToAllocate) {
    std::vector<char> memory(100 * kPitch);
    vidmem_list list;
    // A screen as large as the memory is valid input: the init succeeds, and a single row is then
    // refused.
    ASSERT_EQ(0, vidmem_init(&list, memory.data(), memory.size(), memory.size()));
    GAL_Surface s = Surface(1);
    EXPECT_EQ(-1, vidmem_alloc(&list, &s, kPitch));
    vidmem_release(&list);
}

}  // namespace
