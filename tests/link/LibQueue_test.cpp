// The link library's ring of frames, timed wake-up, message queues, streaming queue and
// streaming list.

#include "link/okarn/lib/LibEventQueue.h"
#include "link/okarn/lib/LibMessageQueue.h"
#include "link/okarn/lib/LibRingBuffer.h"
#include "link/okarn/lib/LibSignal.h"
#include "link/okarn/lib/LibStreamingList.h"
#include "link/okarn/lib/LibStreamingQueue.h"
#include "link_fixture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
// Makes an index entry whose other members are zero or null. The length alone tells one frame from
// another in the streaming tests, which never touch frame bytes.
RingBufferIndex_T entry(int length) {
    RingBufferIndex_T e = {};
    e.length = length;
    return e;
}
}  // namespace

TEST(LibRingBuffer, SizesItselfForTheBitRateAndWrapsWholeFrames) {
    RingBuffer_T* rb = RingBufferCreate(1000, 30, 2);
    ASSERT_NE(rb, nullptr);
    // 30 frames a second for 2 seconds need 60 index entries.
    EXPECT_EQ(rb->maxindex, 60);
    EXPECT_EQ(rb->maxlength, 384000);

    // With this size two frames fill 300000 of the 384000 bytes, and a third would end at 450000,
    // so it has to wrap.
    std::vector<uint8_t> frame(150000, 0xAB);
    RingBufferIndexInfo_T info = {};
    info.inum = 7;
    EXPECT_EQ(RingBufferPush(rb, frame.data(), 150000, &info), 0);
    EXPECT_EQ(RingBufferPush(rb, frame.data(), 150000, &info), 1);
    // The third would run past the end: it starts again at the beginning.
    EXPECT_EQ(RingBufferPush(rb, frame.data(), 150000, &info), 2);
    RingBufferIndex_T* third = RingBufferIndex(rb, 2);
    ASSERT_NE(third, nullptr);
    // The 84000 bytes left at the end stay unused, because a frame is stored in one piece. A
    // reader can therefore take offset and length without joining two parts.
    EXPECT_EQ(third->offset, rb->buffer.get());
    EXPECT_EQ(third->length, 150000);
    EXPECT_EQ(third->info.inum, 7u);
    EXPECT_EQ(rb->curpos, 150000);

    // A frame longer than the ring is refused and moves nothing.
    std::vector<uint8_t> huge(384001);
    // Both a length one byte over the ring and a negative one give -1. The index staying at 3
    // shows that neither used up an entry.
    EXPECT_EQ(RingBufferPush(rb, huge.data(), 384001, &info), -1);
    EXPECT_EQ(RingBufferPush(rb, huge.data(), -1, &info), -1);
    EXPECT_EQ(rb->curindex, 3);
    // A frame that exactly fills the ring is still accepted, and the result is the index of the
    // entry it took.
    EXPECT_EQ(RingBufferPush(rb, huge.data(), 384000, &info), 3);
    // Valid indexes run from 0 to 59, so 60 and -1 give null.
    EXPECT_EQ(RingBufferIndex(rb, 60), nullptr);
    EXPECT_EQ(RingBufferIndex(rb, -1), nullptr);
    EXPECT_EQ(RingBufferLock(rb), 0);
    EXPECT_EQ(RingBufferUnlock(rb), 0);
    EXPECT_EQ(RingBufferFree(rb), 0);

    RingBuffer_T* small = RingBufferCreate(8, 2, 1);   // one frame index wraps at 2 entries
    ASSERT_NE(small, nullptr);
    uint8_t b[4] = {1, 2, 3, 4};
    // The info argument may be null. The results 0, 1, 0 show the index returning to the first
    // entry after two pushes.
    EXPECT_EQ(RingBufferPush(small, b, 4, nullptr), 0);
    EXPECT_EQ(RingBufferPush(small, b, 4, nullptr), 1);
    EXPECT_EQ(RingBufferPush(small, b, 4, nullptr), 0);
    RingBufferFree(small);
    // A zero bit rate or a negative duration gives null, not an empty ring.
    EXPECT_EQ(RingBufferCreate(0, 30, 2), nullptr);
    EXPECT_EQ(RingBufferCreate(1000, 30, -2), nullptr);
}

TEST(LibSignal, WaitEndsWhenWokenOrTimedOut) {
    Signal_T* s = SignalCreate(20);
    ASSERT_NE(s, nullptr);
    // Nobody sends a wake-up here, so both waits must end by time. A wait of 0 also returns and
    // does not block for good.
    EXPECT_EQ(SignalWait(s, 0), ETIMEDOUT);
    EXPECT_EQ(SignalWait(s, 5), ETIMEDOUT);
    // Both values cross threads, so they are atomic. The waiter stores rc before done, which means
    // that once done is seen the result is there too.
    std::atomic<bool> done{false};
    std::atomic<int> rc{-1};
    std::thread waiter([&] {
        // This limit is far above the other waits, so the waiter is meant to end through a wake-up
        // and not by running out of time.
        rc = SignalWait(s, 60000);
        done = true;
    });
    // A wake-up sent while nobody waits is lost, so it is sent until the waiter has one.
    EXPECT_TRUE(wait_until([&] {
        SignalSend(s);
        return done.load();
    }));
    // The waiter must have left SignalWait before the signal is freed.
    waiter.join();
    EXPECT_EQ(rc.load(), SIG_SUCCEED);
    EXPECT_EQ(SignalFree(s), 0);
    EXPECT_EQ(SignalFree(nullptr), -1);
    EXPECT_EQ(Test_LibSignal(), 0);
}

TEST(LibEventQueue, HandsOutCopiesOldestFirstAndNeverMoreThanWasSent) {
    EventQueue_T* q = EventQueueCreate();
    ASSERT_NE(q, nullptr);
    char abc[] = "abc";
    // This queue answers 1 for an accepted message, while MQSend below answers 0.
    EXPECT_EQ(EventQueueSend(q, abc, 3), 1);
    abc[0] = 'X';   // the queue holds its own copy
    EXPECT_EQ(EventQueueSend(q, "defgh", 5), 1);
    // A null pointer or a negative length is refused and queues nothing. The empty queue after two
    // receives confirms it.
    EXPECT_EQ(EventQueueSend(q, nullptr, 4), 0);
    EXPECT_EQ(EventQueueSend(q, "x", -1), 0);

    char out[16];
    // The Z filling shows which bytes a receive wrote and which it left alone.
    memset(out, 'Z', sizeof out);
    // The result is the size asked for, 8, and not the 3 bytes sent. The other five bytes are set
    // to zero, so nothing old is left in the caller's buffer.
    EXPECT_EQ(EventQueueRecv(q, out, 8), 8);
    EXPECT_EQ(std::string(out, 8), std::string("abc\0\0\0\0\0", 8));   // the rest zeroed
    EXPECT_EQ(out[8], 'Z');
    memset(out, 'Z', sizeof out);
    // Reading 2 bytes of "defgh" takes the whole message off the queue. "fgh" is dropped, as the
    // next receive finds nothing.
    EXPECT_EQ(EventQueueRecv(q, out, 2), 2);
    EXPECT_EQ(std::string(out, 3), "deZ");
    EXPECT_EQ(EventQueueRecv(q, out, 2), 0);   // empty after its wait
    EXPECT_EQ(EventQueueSize(q), 0);
    EXPECT_EQ(EventQueueClear(q), 0);
    EventQueueSend(q, "left", 4);   // released with the queue
    EventQueueFree(q);
}

TEST(LibMessageQueue, ReceiveTakesTheOldestAfterAWakeUp) {
    MQ_T* mq = MQCreate(5);
    ASSERT_NE(mq, nullptr);
    EXPECT_EQ(MQSend(mq, "one", 3), 0);   // sent while nobody waits: taken after the next send
    std::atomic<bool> done{false};
    char got[8] = {};
    std::atomic<int> rc{-1};
    std::thread receiver([&] {
        // Asking for 4 bytes when the oldest message has 3 returns 4, with a zero after "one".
        rc = MQRecv(mq, got, 4);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] {
        MQSend(mq, "more", 4);
        return done.load();
    }));
    // got is a plain array filled by the other thread, so it is read only after the join.
    receiver.join();
    EXPECT_EQ(rc.load(), 4);
    EXPECT_EQ(std::string(got, 4), std::string("one\0", 4));
    EXPECT_EQ(MQSize(mq), 0);
    EXPECT_EQ(MQClear(mq), 0);
    EXPECT_EQ(MQFree(mq), 0);
}

TEST(LibStreamingQueue, DropsTheOldestWhenFullAndPopsInOrder) {
    StreamingQueue_T* sq = StreamingQueueCreate(600);
    ASSERT_NE(sq, nullptr);
    // The lengths 1 to 601 number the frames. The last push finds 600 entries and drops number 1,
    // yet it still reports 0, so a caller gets no sign of the loss.
    for (int i = 1; i <= 601; ++i) {
        RingBufferIndex_T e = entry(i);
        EXPECT_EQ(StreamingQueuePush(sq, &e, 0), 0);
    }
    EXPECT_EQ(sq->queue.size(), 600u);
    RingBufferIndex_T out = {};
    // Pop returns how many entries were queued before it took one, here 600 and further down 3
    // with 2 left. That leaves 0 to mean that nothing came within the wait.
    EXPECT_EQ(StreamingQueuePop(sq, &out, 1), 600);
    EXPECT_EQ(out.length, 2) << "the first was dropped";
    EXPECT_EQ(StreamingQueueClear(sq), 0);

    for (int i = 1; i <= 3; ++i) {
        RingBufferIndex_T e = entry(i * 10);
        StreamingQueuePush(sq, &e, 0);
    }
    EXPECT_EQ(StreamingQueuePop(sq, &out, 1), 3);
    EXPECT_EQ(out.length, 10);
    EXPECT_EQ(sq->queue.size(), 2u);
    StreamingQueueClear(sq);
    EXPECT_EQ(StreamingQueuePop(sq, &out, 5), 0);
    EXPECT_EQ(StreamingQueueFree(sq), 0);
}

namespace {
// A sender as the list's creator would write one: it forwards what its queue gets to a
// shared record and returns once live is cleared.
std::mutex g_SentMutex;
// Filled by the client threads and read by the test, each time under g_SentMutex. Nothing clears
// it, so the counts 2 and 3 awaited below rely on an empty start.
std::vector<std::pair<int, int>> g_Sent;   // socket, frame length

void* sender(void* arg) {
    auto* c = static_cast<StreamingListClient_T*>(arg);
    // The pop waits for a limited time only, so the loop gets back to this check even when no
    // frames come. Without that limit a deleted client's thread could stay blocked in the pop.
    while (c->live.load()) {
        // Left unset on purpose of the pop, and read only when the pop reports more than 0.
        RingBufferIndex_T e;
        if (StreamingQueuePop(c->sq, &e, 10) > 0) {
            std::lock_guard<std::mutex> lock(g_SentMutex);
            g_Sent.push_back({c->sock, e.length});
        }
    }
    return nullptr;
}

size_t sent_count() {
    std::lock_guard<std::mutex> lock(g_SentMutex);
    return g_Sent.size();
}
}  // namespace

TEST(LibStreamingList, EachClientsThreadGetsTheBroadcastsUntilItIsDeleted) {
    testing::internal::CaptureStdout();
    StreamingList_T* sl = StreamingListCreate(sender);
    ASSERT_NE(sl, nullptr);
    std::mutex callers;
    EXPECT_EQ(StreamingListAdd(sl, 7, &callers, nullptr), 0);
    EXPECT_EQ(StreamingListAdd(sl, 3, &callers, nullptr), 0);
    // A repeated socket also returns 0. The count staying at 2 and the printed collision line are
    // what tell it from a new client.
    EXPECT_EQ(StreamingListAdd(sl, 7, &callers, nullptr), 0);   // the same socket again
    EXPECT_EQ(StreamingListCount(sl), 2);
    // The list keeps the caller's pointer and makes no mutex of its own, so the mutex must live as
    // long as the client does.
    EXPECT_EQ(sl->sclist[7]->mutex, &callers);
    EXPECT_EQ(sl->sclist[7]->sq->maxqueue, 600u);

    RingBufferIndex_T e = entry(99);
    EXPECT_EQ(StreamingListBroadCasting(sl, &e), 2);
    // Broadcasting only queues the frame, and the threads send it later. Waiting here lets client
    // 3 finish before it is deleted; otherwise its frame could be lost and the count would never
    // reach 3.
    EXPECT_TRUE(wait_until([] { return sent_count() == 2; }));
    EXPECT_EQ(StreamingListDel(sl, 3), 0);
    // Deleting a socket that is no longer listed returns 0 as well, and only the printed line
    // shows the difference.
    EXPECT_EQ(StreamingListDel(sl, 3), 0);
    EXPECT_EQ(StreamingListCount(sl), 1);
    EXPECT_EQ(StreamingListBroadCasting(sl, &e), 1);
    EXPECT_TRUE(wait_until([] { return sent_count() == 3; }));
    EXPECT_EQ(StreamingListFree(sl), 0);
    // The output is taken after the free because client 7 is still in the list until then.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<StreamingListAdd> Client Sock Collision - 7\n"), std::string::npos);
    EXPECT_NE(out.find("Can not found client #1 - 3\n"), std::string::npos);
    EXPECT_NE(out.find("<StreamingListDel> #10\n"), std::string::npos);
    EXPECT_NE(out.find("Delete Client - 7\n"), std::string::npos);
    std::lock_guard<std::mutex> lock(g_SentMutex);
    EXPECT_EQ(g_Sent.back(), std::make_pair(7, 99));
}

TEST(LibStreamingList, AClientWithoutAThreadIsStillDeleted) {
    testing::internal::CaptureStdout();
    // With no thread function the client is added but its thread never starts. Delete has to
    // respect started, since joining a thread that was never created is undefined.
    StreamingList_T* sl = StreamingListCreate(nullptr);
    EXPECT_EQ(StreamingListAdd(sl, 5, nullptr, nullptr), 0);
    EXPECT_EQ(StreamingListCount(sl), 1);
    EXPECT_FALSE(sl->sclist[5]->started);
    EXPECT_EQ(StreamingListDel(sl, 5), 0);
    EXPECT_EQ(StreamingListCount(sl), 0);
    StreamingListFree(sl);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Thread Create Failed"), std::string::npos);
}
