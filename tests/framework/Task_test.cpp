/*
 * Exercises message-driven tasks on top of System V queues. A post puts a command, up to four
 * parameters or a payload into the queue of a key, and a started task takes it out on its own
 * thread and passes it to OnMessage or OnQuit. ScriptTask records the order of the loop's calls,
 * while CollectTask stores what arrives and lets the test thread wait for it. A queue outlives the
 * task that reads it, so the fixture clears the shared keys around each test, and several tests
 * post before Start to give the loop a known backlog.
 */
#include "framework/base/Task.h"

#include "framework/base/Application.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
constexpr auto kBound = 30s;

// Queues of this file's tasks are removed before and after each test.
class TaskTest : public testing::Test {
protected:
    static constexpr int kKeys[] = {10071, 10072, 10073, 10074};
    // Clearing before the test as well covers queues left by a run that ended before its TearDown;
    // old messages would otherwise be delivered to the new task.
    void SetUp() override {
        for (int key : kKeys) CMsgQueue::RemoveKey(key);
    }
    void TearDown() override {
        for (int key : kKeys) CMsgQueue::RemoveKey(key);
    }
};

// Records what its loop does: M message, Q quit, W work, I idle. OnWork answers from a
// script, one entry per pass, and the task stops itself after the last.
class ScriptTask : public CTask {
public:
    ScriptTask(int key, std::vector<int> work) : CTask(key), m_Work(std::move(work)) {}
    // The thread calls the overrides and uses the members of this class, so it must be stopped
    // here, before they are destroyed.
    ~ScriptTask() override { Stop(); }

    int OnMessage(const CMessage*) override {
        m_Trace += 'M';
        return 0;
    }
    int OnQuit(const CMessage*) override {
        m_Trace += 'Q';
        return 0;
    }
    // Needs a script with at least one entry, since the first pass reads m_Work[0]. Stop is called
    // on the task's own thread and does not cut the pass short: the loop still evaluates the
    // returned value, so an 'I' can follow the last 'W'.
    int OnWork() override {
        m_Trace += 'W';
        int result = m_Work[m_Pass];
        if (++m_Pass == m_Work.size()) Stop();
        return result;
    }
    void OnIdle() override { m_Trace += 'I'; }
    // Publishes the trace once the loop is over, so the test thread reads a finished copy and not
    // the string that the task is writing. The promise can be set once, which allows one run per
    // object.
    int OnExit() override {
        int rc = CTask::OnExit();
        m_Done.set_value(m_Trace);
        return rc;
    }

    // May be called once per object, because a promise gives out its future a single time.
    std::future<std::string> Done() { return m_Done.get_future(); }

private:
    std::vector<int> m_Work;
    size_t m_Pass = 0;
    std::string m_Trace;
    std::promise<std::string> m_Done;
};

struct Received {
    int command;
    intptr_t param[4];
    std::string sub;
};

// Keeps every message it receives; idles a millisecond at a time.
class CollectTask : public CTask {
public:
    explicit CollectTask(int key) : CTask(key) {}
    ~CollectTask() override { Stop(); }

    int OnMessage(const CMessage* msg) override {
        Received r;
        r.command = msg->GetCommand();
        for (int i = 0; i < 4; ++i) r.param[i] = msg->GetParameter(i);
        // Copies all kSubSize bytes, zeros included, so sub has the same length for each message.
        // Short texts are therefore compared through c_str(), full payloads as whole strings.
        r.sub.assign(reinterpret_cast<const char*>(msg->GetSubParameter()), CMessage::kSubSize);
        // The list is written on the task's thread and read on the test's thread; the lock covers
        // both sides.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Got.push_back(r);
        m_Arrived.notify_all();
        return 0;
    }
    void OnIdle() override { Sleep(1); }

    // Waits (bounded) for n messages in all and answers what came.
    std::vector<Received> WaitFor(size_t n) {
        // Returns a copy taken under the lock and removes nothing, so n counts from the first
        // message on. After a timeout the copy is shorter than n, which is why callers check the
        // size before they index.
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Arrived.wait_for(lock, kBound, [&] { return m_Got.size() >= n; });
        return m_Got;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Arrived;
    std::vector<Received> m_Got;
};

// Without IPC_CREAT msgget only looks the key up, so asking does not create the queue.
bool queue_exists(int key) { return msgget(test_key_base() + key, 0) >= 0; }
}  // namespace

TEST_F(TaskTest, FourSendersToTwoTasksArriveOnceAndInOrder) {
    constexpr int kSenders = 4;
    constexpr int kPerTask = 300;
    CollectTask a(10071), b(10072);
    ASSERT_EQ(a.Start(0, 0), 0);
    ASSERT_EQ(b.Start(0, 0), 0);
    EXPECT_TRUE(queue_exists(10071));
    EXPECT_TRUE(queue_exists(10072));

    // Static, so the lambda can take its address without a capture; the address serves to show
    // that a pointer passes through the queue unchanged.
    static int shared_record = 0;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s] {
            for (int i = 0; i < kPerTask; ++i) {
                char text[32];
                snprintf(text, sizeof(text), "sender %d seq %d", s, i);
                for (int key : {10071, 10072}) {
                    // The command tells the sender and the first parameter the sequence number.
                    // The third and fourth use the full width and the sign: message 299 of sender
                    // 3 is command 0x2100003 with 299, the address, INTPTR_MAX - 299 and -3.
                    CTask::PostMessage(key, 0x2100000 + s, i, reinterpret_cast<intptr_t>(&shared_record),
                                       INTPTR_MAX - i, -static_cast<intptr_t>(s), text);
                }
            }
        });
    }
    for (auto& t : senders) t.join();

    for (CollectTask* task : {&a, &b}) {
        std::vector<Received> got = task->WaitFor(kSenders * kPerTask);
        ASSERT_EQ(got.size(), static_cast<size_t>(kSenders * kPerTask));
        // Starts at 0 for each sender. Messages of different senders may interleave freely, but
        // those of one sender must count up by one, so a lost, doubled or swapped message breaks
        // the sequence.
        std::map<int, int> next;   // sender -> expected sequence
        for (const Received& r : got) {
            int s = r.command - 0x2100000;
            ASSERT_GE(s, 0);
            ASSERT_LT(s, kSenders);
            EXPECT_EQ(r.param[0], next[s]) << "sender " << s;
            EXPECT_EQ(reinterpret_cast<int*>(r.param[1]), &shared_record);
            EXPECT_EQ(r.param[2], INTPTR_MAX - r.param[0]);
            EXPECT_EQ(r.param[3], -static_cast<intptr_t>(s));
            char text[32];
            snprintf(text, sizeof(text), "sender %d seq %d", s, static_cast<int>(r.param[0]));
            EXPECT_STREQ(r.sub.c_str(), text);
            ++next[s];
        }
        for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerTask);
    }
}

TEST_F(TaskTest, MessagePostedBeforeTheTaskExistsWaitsForIt) {
    CTask::PostMessage(10073, 0x2200001, 11, 22, 33, 44);
    CTask::PostMessage(10073, 0x2200002);
    // No task has been created for this key yet, so it is the post that must have made the queue.
    ASSERT_TRUE(queue_exists(10073));
    CollectTask task(10073);
    ASSERT_EQ(task.Start(0, 0), 0);
    std::vector<Received> got = task.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, 0x2200001);
    EXPECT_EQ(got[0].param[3], 44);
    EXPECT_EQ(got[1].command, 0x2200002);
    // The short form of the post has to deliver zeros for the parameters it was not given.
    EXPECT_EQ(got[1].param[0], 0);
}

TEST_F(TaskTest, LoopDrainsMessagesThenWorksThenIdlesOnlyOnANullSum) {
    struct Case { std::vector<int> commands; std::vector<int> work; const char* trace; };
    const Case cases[] = {
        {{1}, {0}, "MW"},
        {{1}, {-1}, "MWI"},           // only the sum is tested
        {{}, {0}, "WI"},
        {{}, {1}, "W"},
        {{}, {-1}, "W"},
        {{1, 1}, {-1}, "MMWI"},       // a pass counts 1 however many it handled
        {{1, 1, 1, 1, 1}, {0, 0}, "MMMMMWWI"},
        {{CMD_QUIT, 1}, {0}, "QMW"},
    };
    for (const Case& c : cases) {
        auto task = std::make_unique<ScriptTask>(10074, c.work);
        // Posted before Start so that the first pass finds the whole batch; posting to a running
        // task would make the trace depend on timing.
        for (int command : c.commands) CTask::PostMessage(10074, command);
        auto done = task->Done();
        ASSERT_EQ(task->Start(0, 0), 0);
        ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(done.get(), c.trace);
        // Ends the thread before its queue is removed, and the removal gives the next case an
        // empty queue under the same key.
        task.reset();
        CMsgQueue::RemoveKey(10074);
    }
}

TEST_F(TaskTest, MemberPostGoesToTheOwnQueue) {
    class SelfPoster : public CollectTask {
    public:
        using CollectTask::CollectTask;
        int OnWork() override {
            // Posts on the first pass alone; without the flag the task would add two messages to
            // its own queue on each pass.
            if (!m_Posted) {
                m_Posted = true;
                PostMessage(0x2100008, 1, 2, 3, 4);
                PostMessage(0x2100009);
                return 1;
            }
            return 0;
        }
        bool m_Posted = false;
    };
    SelfPoster task(10071);
    ASSERT_EQ(task.Start(0, 0), 0);
    std::vector<Received> got = task.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, 0x2100008);
    EXPECT_EQ(got[0].param[0], 1);
    EXPECT_EQ(got[0].param[3], 4);
    EXPECT_EQ(got[1].command, 0x2100009);
    // Needed here because ~CollectTask stops the thread only after the SelfPoster part, with
    // m_Posted and OnWork, is gone.
    task.Stop();
}

TEST_F(TaskTest, PayloadOfTheFullSizeIsCarriedAndOversizeIsRefused) {
    CollectTask task(10072);
    std::string full(256, 'F'), over(257, 'O');
    testing::internal::CaptureStdout();
    // Sizes 257 and 0 are both refused with a complaint, but the message itself is still sent with
    // a zeroed payload, so three messages arrive. Posting before Start keeps the task's own output
    // out of the captured text.
    CTask::PostMessage(10072, 1, full.data(), 256);
    CTask::PostMessage(10072, 2, over.data(), 257);
    CTask::PostMessage(10072, 3, full.data(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(task.Start(0, 0), 0);
    std::vector<Received> got = task.WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].sub, full);
    EXPECT_EQ(got[1].sub, std::string(256, '\0'));
    EXPECT_EQ(got[2].sub, std::string(256, '\0'));
    size_t first = out.find(":CMessage:");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(": error:  sub data size is wrong\n", first), std::string::npos) << out;
    // Searching from one past the first hit finds a second complaint and not the same one again.
    EXPECT_NE(out.find(":CMessage:", first + 1), std::string::npos) << "two refusals";
}

TEST_F(TaskTest, PostsToNoKeyOrWithoutMessageDoNothing) {
    CMessage m(1);
    // A key that is not positive or a null message must end the post before a queue is made, which
    // the lookups below confirm.
    PostMessage(0, &m);
    PostMessage(-5, &m);
    PostMessage(10071, nullptr);
    CTask::PostMessage(0, 1, 2, 3, 4, 5);
    EXPECT_FALSE(queue_exists(10071));
    EXPECT_FALSE(queue_exists(0));
}

TEST_F(TaskTest, TaskWithoutKeyComplainsAndStillWorks) {
    class NoKeyTask : public CTask {
    public:
        ~NoKeyTask() override { Stop(); }
        int OnWork() override {
            // Tests for exactly 3 because the loop goes on calling until Stop, and setting the
            // promise a second time would throw.
            if (++m_Works == 3) m_Worked.set_value();
            Sleep(1);
            return 0;
        }
        int m_Works = 0;
        std::promise<void> m_Worked;
    };
    testing::internal::CaptureStdout();
    NoKeyTask task;
    // A refused key leaves the task without a queue and its key at 0, yet Start still succeeds and
    // the loop still calls OnWork.
    EXPECT_EQ(task.SetMsgQueue(0), -1);
    EXPECT_EQ(task.SetMsgQueue(-3), -1);
    ASSERT_EQ(task.Start(0, 0), 0);
    ASSERT_EQ(task.m_Worked.get_future().wait_for(kBound), std::future_status::ready);
    task.Stop();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">> vexmora/base/Task:SetMsgQueue:"), std::string::npos) << out;
    EXPECT_NE(out.find(": error: wrong key\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">> vexmora/base/Task:OnInit:"), std::string::npos) << out;
    EXPECT_NE(out.find(": error: task must have key value\n"), std::string::npos) << out;
    EXPECT_EQ(task.GetKey(), 0);
}

TEST_F(TaskTest, BroadcastReachesEveryRunningTask) {
    CollectTask a(10071), b(10073);
    CollectTask idle(10072);   // never started: not registered
    ASSERT_EQ(a.Start(0, 0), 0);
    ASSERT_EQ(b.Start(0, 0), 0);
    // A task registers itself on its own thread; wait until both answer a direct post.
    CTask::PostMessage(10071, 1);
    CTask::PostMessage(10073, 1);
    ASSERT_EQ(a.WaitFor(1).size(), 1u);
    ASSERT_EQ(b.WaitFor(1).size(), 1u);
    CTask::BroadcastMessage(0x2000001, 66, 2, 0, 0);
    for (CollectTask* t : {&a, &b}) {
        // The direct post counts as the first message, so the broadcast is the second one, at
        // index 1.
        std::vector<Received> got = t->WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].command, 0x2000001);
        EXPECT_EQ(got[1].param[0], 66);
    }
    // Opens the queue of the task that was not started. Nobody reads from it, so a broadcast sent
    // there would still be waiting.
    CMsgQueue queue(10072);
    EXPECT_FALSE(queue.Peek(1));
}

TEST_F(TaskTest, ApplicationAnswersMinusOneForNoMessage) {
    CApplication app(10071);
    CMessage m(1);
    EXPECT_EQ(app.OnMessage(nullptr), -1);
    EXPECT_EQ(app.OnMessage(&m), 0);
    EXPECT_EQ(app.GetKey(), 10071);
    EXPECT_TRUE(queue_exists(10071));
    // Without a key in the constructor the object holds key 0 until SetMsgQueue gives it one;
    // success is a value of 0 or more.
    CApplication later;
    EXPECT_EQ(later.GetKey(), 0);
    EXPECT_GE(later.SetMsgQueue(10072), 0);
    EXPECT_EQ(later.GetKey(), 10072);
}
