/*
 * Tests the ion calls, which hand out buffers reachable through a handle, a shared descriptor or a
 * physical address, and checks that these lead to the same memory. A buffer is allocated for a
 * client, and closing that client gives back what it still holds. The suite shares one test root,
 * which carries the /dev/ion node, while each test opens a client of its own. The heap size and
 * the count of live buffers outlast a test, so the fixture restores the first, and the second
 * relies on clients being closed.
 */
#include "ion/ion.h"
#include "ion/ion_registry.h"

#include "support/test_root.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class IonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        m_Client = ion_open();
        ASSERT_GE(m_Client, 0);
    }
    // Runs even when SetUp failed, hence the check of the client. Closing it frees buffers a test
    // left allocated, and the heap goes back to 512 MiB after the test that shrinks it.
    void TearDown() override {
        if (m_Client >= 0) ion_close(m_Client);
        ion_host_set_heap_size(512u << 20);
    }
    static TestRoot* s_Root;
    int m_Client = -1;
};

TestRoot* IonTest::s_Root = nullptr;

TEST_F(IonTest, SharedDescriptorReachesTheSameMemoryAsThePhysicalAddress) {
    ion_user_handle_t h = 0;
    ASSERT_EQ(ion_alloc(m_Client, 10000, 0, ION_HEAP_CONTIG_MASK, 0, &h), 0);
    EXPECT_NE(h, 0);
    int fd = -1;
    ASSERT_EQ(ion_share(m_Client, h, &fd), 0);
    unsigned long phys = 0;
    ASSERT_EQ(ion_get_phys(m_Client, h, &phys), 0);
    EXPECT_NE(phys, 0u);
    EXPECT_EQ(phys % 4096, 0u);

    void* p = mmap(nullptr, 10000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    // Filled through the test's own mapping and read below through the one from ion_map_fd, so a
    // copy instead of shared memory would be noticed.
    memset(p, 0x5a, 10000);

    auto byFd = ion_map_fd(fd);
    ASSERT_TRUE(byFd);
    // The size is the 10000 bytes asked for, not the 12288 of three whole pages.
    EXPECT_EQ(byFd->size, 10000u);
    EXPECT_EQ(byFd->phys, phys);
    EXPECT_EQ(static_cast<unsigned char*>(byFd->addr)[9999], 0x5a);

    size_t off = 0;
    // An address inside the buffer finds it too: addr is still the start of the mapping, and the
    // distance of 123 comes back in off.
    auto byPhys = ion_map_phys(phys + 123, &off);
    ASSERT_TRUE(byPhys);
    EXPECT_EQ(off, 123u);
    EXPECT_EQ(byPhys->addr, byFd->addr);
    // This address still falls into the buffer's third page, so the limit is the requested length
    // and not the page end.
    EXPECT_FALSE(ion_map_phys(phys + 10000, &off)) << "one past the end names no buffer";

    munmap(p, 10000);
    close(fd);
    EXPECT_EQ(ion_free(m_Client, h), 0);
}

TEST_F(IonTest, PhysicalAddressesNeverOverlap) {
    ion_user_handle_t h[3];
    unsigned long phys[3];
    const size_t len[3] = {4096, 3133440, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ion_alloc(m_Client, len[i], 0, ION_HEAP_CONTIG_MASK, 0, &h[i]), 0);
        ASSERT_EQ(ion_get_phys(m_Client, h[i], &phys[i]), 0);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            // Two ranges are apart when one ends at or before the start of the other; touching is
            // allowed.
            EXPECT_TRUE(phys[i] + len[i] <= phys[j] || phys[j] + len[j] <= phys[i]) << i << "," << j;
        }
    }
    // A freed range is handed out again rather than the window running dry.
    ASSERT_EQ(ion_free(m_Client, h[1]), 0);
    ion_user_handle_t again;
    unsigned long p2;
    ASSERT_EQ(ion_alloc(m_Client, 3133440, 0, ION_HEAP_CONTIG_MASK, 0, &again), 0);
    ASSERT_EQ(ion_get_phys(m_Client, again, &p2), 0);
    // An allocation of the same length gets exactly the range that was just freed.
    EXPECT_EQ(p2, phys[1]);
}

TEST_F(IonTest, MemoryOutlivesTheHandleWhileADescriptorIsShared) {
    ion_user_handle_t h;
    ASSERT_EQ(ion_alloc(m_Client, 8192, 0, ION_HEAP_CONTIG_MASK, 0, &h), 0);
    int fd;
    ASSERT_EQ(ion_share(m_Client, h, &fd), 0);
    auto held = ion_map_fd(fd);
    ASSERT_TRUE(held);
    static_cast<unsigned char*>(held->addr)[0] = 7;
    ASSERT_EQ(ion_free(m_Client, h), 0);
    EXPECT_EQ(static_cast<unsigned char*>(held->addr)[0], 7) << "a held mapping stays valid";
    auto late = ion_map_fd(fd);
    ASSERT_TRUE(late);
    EXPECT_EQ(static_cast<unsigned char*>(late->addr)[0], 7);
    // The descriptor keeps the contents alive, but the physical address went with the handle and
    // now reads 0.
    EXPECT_EQ(late->phys, 0u);
    close(fd);
}

TEST_F(IonTest, RefusesBadRequests) {
    ion_user_handle_t h = 0;
    int fd = -1;
    unsigned long phys = 0;
    // Must come before the table, whose calls run while it is being filled. With a heap of 1 MiB,
    // 1048577 bytes are one too many.
    ion_host_set_heap_size(1 << 20);
    struct Case { const char* what; int got; int want; };
    const Case cases[] = {
        {"zero length", ion_alloc(m_Client, 0, 0, ION_HEAP_CONTIG_MASK, 0, &h), -EINVAL},
        {"heap without contiguous memory", ion_alloc(m_Client, 64, 0, 0x1, 0, &h), -ENODEV},
        {"not a client", ion_alloc(m_Client + 1000, 64, 0, ION_HEAP_CONTIG_MASK, 0, &h), -EINVAL},
        {"beyond the heap", ion_alloc(m_Client, (1 << 20) + 1, 0, ION_HEAP_CONTIG_MASK, 0, &h), -ENOMEM},
        {"alignment not a power of two", ion_alloc(m_Client, 64, 3000, ION_HEAP_CONTIG_MASK, 0, &h), -EINVAL},
        {"free of an unknown handle", ion_free(m_Client, 4242), -EINVAL},
        {"share of an unknown handle", ion_share(m_Client, 4242, &fd), -EINVAL},
        {"phys of an unknown handle", ion_get_phys(m_Client, 4242, &phys), -EINVAL},
        {"close of a non-client", ion_close(m_Client + 1000), -EBADF},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // A refused request must leave no buffer behind, and neither may the tests that ran before.
    EXPECT_EQ(ion_live_buffers(), 0);
}

TEST_F(IonTest, HandlesOfAnotherClientAreRefused) {
    int other = ion_open();
    ASSERT_GE(other, 0);
    ion_user_handle_t h;
    ASSERT_EQ(ion_alloc(other, 64, 0, ION_HEAP_CONTIG_MASK, 0, &h), 0);
    EXPECT_EQ(ion_free(m_Client, h), -EINVAL);
    // Succeeds only if the refused free by the other client left the buffer alone.
    EXPECT_EQ(ion_free(other, h), 0);
    ion_close(other);
}

TEST_F(IonTest, ClosingAClientFreesWhatItHeld) {
    int before = ion_live_buffers();
    int other = ion_open();
    ASSERT_GE(other, 0);
    ion_user_handle_t h;
    ASSERT_EQ(ion_alloc(other, 100000, 0, ION_HEAP_CONTIG_MASK, 0, &h), 0);
    // The second handle overwrites the first, so the test itself can no longer free that buffer;
    // closing the client has to do it.
    ASSERT_EQ(ion_alloc(other, 100000, 0, ION_HEAP_CONTIG_MASK, 0, &h), 0);
    EXPECT_EQ(ion_live_buffers(), before + 2);
    EXPECT_EQ(ion_close(other), 0);
    EXPECT_EQ(ion_live_buffers(), before);
}

TEST_F(IonTest, OpenFailsWithoutTheDeviceNode) {
    ASSERT_EQ(unlink(s_Root->path("/dev/ion").c_str()), 0);
    // An EXPECT, so that a failure here still goes on to put the node back. The root is shared,
    // and without the node SetUp would fail for tests that follow.
    EXPECT_LT(ion_open(), 0);
    s_Root->write("/dev/ion", "");
}

}  // namespace
