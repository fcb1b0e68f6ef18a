/*
 * Checks the wrapper around a System V message queue against the kernel's own view of it. The
 * wrapper opens a key shifted by the test base but answers the key it was given. Messages go in
 * with Send and come out with Read, while Peek only looks for a type. A queue stays in the kernel
 * after its object is gone, so the fixture removes the key before and after each test.
 */
#include "framework/base/MsgQueue.h"

#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {
constexpr int kKey = 10061;

class MsgQueueTest : public testing::Test {
protected:
    // Clears what an aborted run may have left; the result is ignored because -1 just means there
    // was no queue.
    void SetUp() override { CMsgQueue::RemoveKey(kKey); }
    void TearDown() override { CMsgQueue::RemoveKey(kKey); }
};
}  // namespace

TEST_F(MsgQueueTest, OpensTheShiftedKeyButAnswersTheTaskKey) {
    CMsgQueue queue(kKey);
    ASSERT_GE(queue.GetQueueID(), 0);
    EXPECT_EQ(queue.GetKey(), kKey);
    // Without IPC_CREAT msgget only looks a queue up, so this proves that it already exists under
    // the shifted key.
    EXPECT_EQ(msgget(test_key_base() + kKey, 0), queue.GetQueueID());
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(queue.GetQueueID(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.__key, test_key_base() + kKey);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0660);
}

TEST_F(MsgQueueTest, SendPeekReadCarryTheWholeMessage) {
    CMsgQueue queue(kKey);
    EXPECT_FALSE(queue.Peek(1));
    CMessage out(0x2200012, 1, 2, 3, reinterpret_cast<intptr_t>(&queue), "text");
    ASSERT_TRUE(queue.Send(&out));
    EXPECT_FALSE(queue.Peek(2)) << "only type 1 was sent";
    ASSERT_TRUE(queue.Peek(1));
    ASSERT_TRUE(queue.Peek(1)) << "peeking leaves the message";
    CMessage in;
    ASSERT_TRUE(queue.Read(&in));
    // The type was never set on the outgoing message; Send gives it type 1.
    EXPECT_EQ(in.GetType(), 1);
    EXPECT_EQ(in.GetCommand(), 0x2200012);
    EXPECT_EQ(reinterpret_cast<CMsgQueue*>(in.GetParameter(3)), &queue);
    EXPECT_STREQ(reinterpret_cast<const char*>(in.GetSubParameter()), "text");
    EXPECT_FALSE(queue.Peek(1));
}

TEST_F(MsgQueueTest, ClosedQueueRefusesEverything) {
    CMsgQueue closed;
    CMessage m(1);
    EXPECT_EQ(closed.GetQueueID(), -1);
    EXPECT_EQ(closed.GetKey(), 0);
    EXPECT_FALSE(closed.Send(&m));
    EXPECT_FALSE(closed.Read(&m));
    EXPECT_FALSE(closed.Peek(1));
    EXPECT_FALSE(closed.Remove());
    EXPECT_EQ(closed.Drain(), 0);
    // Null messages are tried on an open queue, so that the refusal comes from the pointer and not
    // from the queue being closed.
    CMsgQueue open(kKey);
    EXPECT_FALSE(open.Send(nullptr));
    EXPECT_FALSE(open.Read(nullptr));
}

TEST_F(MsgQueueTest, DrainEmptiesAndRemoveKeyDeletes) {
    {
        CMsgQueue queue(kKey);
        CMessage m(5);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Send(&m));
    }
    CMsgQueue again(kKey);   // the queue outlives the object that made it
    EXPECT_TRUE(again.Peek(1));
    // Drain answers how many messages it took off, here the three sent through the first object.
    EXPECT_EQ(again.Drain(), 3);
    EXPECT_FALSE(again.Peek(1));
    EXPECT_EQ(CMsgQueue::RemoveKey(kKey), 0);
    EXPECT_LT(msgget(test_key_base() + kKey, 0), 0);
    EXPECT_EQ(CMsgQueue::RemoveKey(kKey), -1);
}

TEST_F(MsgQueueTest, ForeignSizedMessageIsDroppedNotStuck) {
    CMsgQueue queue(kKey);
    struct { long mtype; char text[8]; } shorter = {1, "abcdefg"};
    ASSERT_EQ(msgsnd(queue.GetQueueID(), &shorter, sizeof(shorter.text), 0), 0);
    struct { long mtype; char text[600]; } longer;
    longer.mtype = 1;
    memset(longer.text, 'z', sizeof(longer.text));
    ASSERT_EQ(msgsnd(queue.GetQueueID(), &longer, sizeof(longer.text), 0), 0);

    // Filled with nines, so that a command of 0 after the failed read shows the message was
    // cleared.
    CMessage in(9, 9, 9, 9, 9);
    // msgrcv hands over a message shorter than asked for without an error, so Read has to compare
    // the size itself.
    EXPECT_FALSE(queue.Read(&in)) << "a short message is not a task message";
    EXPECT_EQ(in.GetCommand(), 0) << "nothing of it is left in the message";
    EXPECT_TRUE(queue.Peek(1));
    // Without MSG_NOERROR msgrcv fails on an oversized message and leaves it queued, where it
    // would block the ones behind it; what matters here is that it is gone.
    queue.Read(&in);   // the long one: cut to size and taken off
    EXPECT_FALSE(queue.Peek(1));
}
