// The player's packet and frame queues: serials and the flush marker, refusal after an
// abort, byte accounting, the kept last frame, and waiters released by an abort.

#include "media/player/videoplay_state.h"

#include <gtest/gtest.h>

#include <thread>

using namespace videoplay;

namespace {
// The caller keeps the AVPacket shell and has to free it even after a queue has taken the payload,
// which is why the tests still free packets they have put.
AVPacket* packet_of(int bytes) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, bytes);
    return p;
}

// What one queued entry adds to a queue's size on top of its payload. A flush marker or null
// packet has no payload but still counts this much.
int entry() { return int(sizeof(MyAVPacketList)); }
}  // namespace

TEST(PacketQueue, SerialsSizesAndRefusal) {
    PacketQueue q;
    packet_queue_init(&q);
    AVPacket* p = packet_of(100);
    EXPECT_EQ(packet_queue_put(&q, p), -1) << "a queue starts aborted";
    EXPECT_EQ(p->buf, nullptr) << "a refused packet is released";
    EXPECT_EQ(p->size, 0);
    av_packet_free(&p);

    packet_queue_start(&q);   // clears the abort and queues the flush marker
    EXPECT_EQ(q.serial, 1);
    EXPECT_EQ(q.nb_packets, 1);
    EXPECT_EQ(q.size, entry());
    AVPacket* a = packet_of(100);
    AVPacket* b = packet_of(7);
    ASSERT_EQ(packet_queue_put(&q, a), 0);
    EXPECT_EQ(a->buf, nullptr) << "the queue took the reference";
    ASSERT_EQ(packet_queue_put(&q, flush_packet()), 0);
    ASSERT_EQ(packet_queue_put(&q, b), 0);
    ASSERT_EQ(packet_queue_put_nullpacket(&q, 3), 0);
    // The second flush marker moved the serial from 1 to 2; ordinary and null packets leave it
    // alone.
    EXPECT_EQ(q.serial, 2);
    EXPECT_EQ(q.nb_packets, 5);
    // Five entries are queued: marker, 100 bytes, marker, 7 bytes and the null packet. The
    // payloads give 100 + 7 = 107, and each entry adds its own overhead.
    EXPECT_EQ(q.size, 107 + 5 * entry());

    struct Want { bool flush; int size; int serial; };
    // Each entry keeps the serial that was current when it was put. The 100-byte packet still
    // reads 1 although the queue is at 2 by then, and a marker already carries the serial it
    // starts.
    const Want wants[] = {{true, 0, 1}, {false, 100, 1}, {true, 0, 2}, {false, 7, 2}, {false, 0, 2}};
    AVPacket* got = av_packet_alloc();
    for (const Want& w : wants) {
        int serial = -1;
        ASSERT_EQ(packet_queue_get(&q, got, &serial), 1);
        EXPECT_EQ(is_flush_packet(got), w.flush);
        EXPECT_EQ(got->size, w.size);
        EXPECT_EQ(serial, w.serial);
        av_packet_unref(got);
    }
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);

    ASSERT_EQ(packet_queue_put(&q, a = packet_of(10)), 0);
    // Flushing has to give back both the payload bytes and the entry overhead, so the size returns
    // to exactly zero.
    packet_queue_flush(&q);
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);
    packet_queue_abort(&q);
    EXPECT_EQ(packet_queue_put(&q, b = packet_of(10)), -1);
    // A refused packet is released, and this sends the shared marker down that same path; the next
    // check shows it is still recognised afterwards.
    EXPECT_EQ(packet_queue_put(&q, flush_packet()), -1);
    EXPECT_TRUE(is_flush_packet(flush_packet())) << "the marker itself is never released";
    EXPECT_EQ(packet_queue_get(&q, got, nullptr), -1);
    av_packet_free(&a);
    av_packet_free(&b);
    av_packet_free(&got);
    packet_queue_destroy(&q);
}

TEST(PacketQueue, AbortWakesABlockedGet) {
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    AVPacket* got = av_packet_alloc();
    // The marker queued by the start has to be drained first, or the reader's get would return it
    // at once with 1.
    ASSERT_EQ(packet_queue_get(&q, got, nullptr), 1);   // the marker
    int result = 0;
    std::thread reader([&] { result = packet_queue_get(&q, got, nullptr); });
    // The abort may come before the reader waits or while it is waiting. Get must return -1 in
    // both orders; a lost wake-up would hang the join.
    packet_queue_abort(&q);
    reader.join();
    EXPECT_EQ(result, -1);
    av_packet_free(&got);
    packet_queue_destroy(&q);
}

TEST(FrameQueue, KeepsTheLastFrameReadAsShown) {
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    FrameQueue f;
    ASSERT_EQ(frame_queue_init(&f, &q, 3, 1), 0);
    // Fills all three slots and no more: a further peek for writing would wait for room, and this
    // single thread could never make any.
    for (int i = 0; i < 3; ++i) {
        Frame* w = frame_queue_peek_writable(&f);
        ASSERT_NE(w, nullptr);
        // The serial serves here only as a tag, 10 to 12, to tell the frames apart.
        w->serial = 10 + i;
        frame_queue_push(&f);
    }
    EXPECT_EQ(frame_queue_nb_remaining(&f), 3);
    EXPECT_EQ(frame_queue_peek_readable(&f)->serial, 10);
    frame_queue_next(&f);   // the first read only marks it shown
    // Frame 10 keeps its slot after being read, so the size stays 3 while the frames not yet shown
    // drop to 3 - 1 = 2.
    EXPECT_EQ(f.size, 3);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 2);
    EXPECT_EQ(frame_queue_peek_last(&f)->serial, 10);
    EXPECT_EQ(frame_queue_peek(&f)->serial, 11);
    EXPECT_EQ(frame_queue_peek_next(&f)->serial, 12);
    // Now that a frame is marked shown, moving on gives up 10 and makes 11 the kept one: size 2,
    // with only 12 left to show.
    frame_queue_next(&f);
    EXPECT_EQ(f.size, 2);
    EXPECT_EQ(frame_queue_peek_last(&f)->serial, 11);
    frame_queue_next(&f);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 0);
    EXPECT_EQ(frame_queue_peek_last(&f)->serial, 12) << "the last one read stays";
    frame_queue_destory(&f);
    frame_queue_destory(&f);   // twice is harmless
    FrameQueue never;
    frame_queue_destory(&never);
    packet_queue_destroy(&q);
}

TEST(FrameQueue, SizeIsClampedAndAnAbortReleasesBothWaiters) {
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    FrameQueue full, empty;
    ASSERT_EQ(frame_queue_init(&full, &q, 20, 1), 0);
    EXPECT_EQ(full.max_size, FRAME_QUEUE_SIZE);
    ASSERT_EQ(frame_queue_init(&empty, &q, 3, 1), 0);
    for (int i = 0; i < FRAME_QUEUE_SIZE; ++i) {
        ASSERT_NE(frame_queue_peek_writable(&full), nullptr);
        frame_queue_push(&full);
    }
    // Both pointers start out non-null, so the null checks at the end can only pass if the threads
    // stored what the peeks returned.
    Frame* writable = &full.queue[0];
    Frame* readable = &empty.queue[0];
    std::thread writer([&] { writable = frame_queue_peek_writable(&full); });
    std::thread reader([&] { readable = frame_queue_peek_readable(&empty); });
    // The abort comes before the signals so that a waiter woken by one finds it set. Signalled
    // first, it could see nothing changed and go back to waiting.
    packet_queue_abort(&q);
    frame_queue_signal(&full);
    frame_queue_signal(&empty);
    writer.join();
    reader.join();
    EXPECT_EQ(writable, nullptr);
    EXPECT_EQ(readable, nullptr);
    frame_queue_destory(&full);
    frame_queue_destory(&empty);
    packet_queue_destroy(&q);
}

TEST(FrameQueue, DestroyReleasesThePictureHandlesStillQueued) {
    struct Released {
        // A plain function pointer cannot capture the counter, so the counter travels through the
        // handle's context pointer, whose const has to be cast away here.
        static void free_func(const void* ctx, DataBuffer_VPU_t*) { ++*static_cast<int*>(const_cast<void*>(ctx)); }
    };
    int released = 0;
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    FrameQueue f;
    ASSERT_EQ(frame_queue_init(&f, &q, 3, 1), 0);
    // Only two of the three slots get a handle, so the destroy must also cope with a slot that has
    // none, and the count must come to 2, not 3.
    for (int i = 0; i < 2; ++i) {
        Frame* w = frame_queue_peek_writable(&f);
        w->vpu_mem_handle = static_cast<image_handle>(calloc(1, sizeof(DataBuffer_VPU_t)));
        w->vpu_mem_handle->rkdec_ctx = &released;
        w->vpu_mem_handle->free_func = Released::free_func;
        frame_queue_push(&f);
    }
    frame_queue_destory(&f);
    EXPECT_EQ(released, 2);
    packet_queue_destroy(&q);
}
