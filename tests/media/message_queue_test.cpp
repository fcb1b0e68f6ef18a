// The polled command queue: first in, first out whatever the priority; a queue destroyed
// with messages left, or popped empty, is a programming error.

#include "media/message_queue/message_queue.h"

#include <gtest/gtest.h>

namespace {
enum TestId { CMD_A = 1, CMD_B, CMD_C, CMD_D };

TEST(MessageQueue, PriorityNeverReordersTheQueue) {
    MessageQueue<TestId> q;
    EXPECT_TRUE(q.Empty());
    int arg = 7;
    q.Push(std::make_unique<Message<TestId>>(CMD_A, LOW_PRIORITY));
    q.Push(std::make_unique<Message<TestId>>(CMD_B, MID_PRIORITY, &arg));
    q.Push(std::make_unique<Message<TestId>>(CMD_C, HIGH_PRIORITY));
    q.Push(std::make_unique<Message<TestId>>(CMD_D, MID_PRIORITY));
    // The order of pushing, though the priorities were low, mid, high, mid; sorting by priority
    // would put CMD_C first.
    const TestId want[] = {CMD_A, CMD_B, CMD_C, CMD_D};
    for (TestId id : want) {
        ASSERT_FALSE(q.Empty());
        std::unique_ptr<Message<TestId>> m = q.PopFront();
        EXPECT_EQ(m->GetID(), id);
        if (id == CMD_B) {
            EXPECT_EQ(m->arg1, &arg);
        }
    }
    EXPECT_TRUE(q.Empty());
    // On an empty queue this returns null, where PopFront() aborts.
    EXPECT_EQ(q.TryPopFront(), nullptr);
}

TEST(MessageQueue, TakeRemovesOneGivenMessage) {
    MessageQueue<TestId> q;
    q.Push(std::make_unique<Message<TestId>>(CMD_A, HIGH_PRIORITY));
    auto b = std::make_unique<Message<TestId>>(CMD_B, MID_PRIORITY);
    // Kept before the move, because Take() finds a message by its address, not by its id.
    const Message<TestId>* sent = b.get();
    q.Push(std::move(b));
    EXPECT_EQ(q.Take(sent)->GetID(), CMD_B);
    // The taken message was destroyed at the end of the statement above, so sent is no more than
    // an address here and must not be dereferenced.
    EXPECT_EQ(q.Take(sent), nullptr);
    EXPECT_EQ(q.PopFront()->GetID(), CMD_A);
}

TEST(MessageQueueDeathTest, MisuseStopsTheProgram) {
    // The queue's destructor aborts, as a message is still in it when the block ends.
    EXPECT_DEATH(
        {
            MessageQueue<TestId> q;
            q.Push(std::make_unique<Message<TestId>>(CMD_A, HIGH_PRIORITY));
        },
        "msg_list.empty\\(\\)");
    // The leading "!" tells this check from the destructor's, whose text is the same condition
    // without it.
    EXPECT_DEATH(
        {
            MessageQueue<TestId> q;
            q.PopFront();
        },
        "!msg_list.empty\\(\\)");
}
}  // namespace
