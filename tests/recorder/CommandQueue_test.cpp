// The own command queue of the encoder-control and device tasks: a caller waits once, for any
// handled command, at most 5 s of the program's clock; the test's thread plays the task.

#include "recorder/tasks/CommandQueue.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
// Takes and handles entries until told to stop, as the task's OnWork rounds would.
struct Taker {
    CCommandQueue& queue;
    std::atomic<bool> stop{false};
    std::vector<_QMsg> taken;
    std::thread thread;
    explicit Taker(CCommandQueue& q) : queue(q) {
        thread = std::thread([this] {
            while (!stop) {
                _QMsg m;
                if (queue.Take(&m)) {
                    taken.push_back(m);
                    queue.Handled();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~Taker() {
        stop = true;
        thread.join();
    }
};
}  // namespace

TEST(CommandQueue, ACallerReturnsOnceATakingTaskHasHandledItsCommand) {
    CCommandQueue queue("test", "timeout");
    {
        Taker taker(queue);
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(queue.QMessage(0x100 + i, i));
        while (queue.Size() != 0) std::this_thread::yield();
    }
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(CommandQueue, TheWaitEndsAtTheFirstHandledCommandWhicheverItWas) {
    CCommandQueue queue("test", "timeout");
    std::thread first([&] { queue.QMessage(1, 10); });
    while (queue.Size() != 1) std::this_thread::yield();
    std::atomic<bool> second_back{false};
    std::thread second([&] {
        queue.QMessage(2, 20);
        second_back = true;
    });
    while (queue.Size() != 2) std::this_thread::yield();
    _QMsg m;
    ASSERT_TRUE(queue.Take(&m));
    EXPECT_EQ(m.command, 1);
    queue.Handled();   // wakes one waiter
    queue.Handled();   // and the other: each handled command wakes one
    first.join();
    second.join();
    EXPECT_TRUE(second_back);
    // The second caller's own command was not looked for: it is still queued.
    ASSERT_EQ(queue.Size(), 1u);
    ASSERT_TRUE(queue.Take(&m));
    EXPECT_EQ(m.command, 2);
    EXPECT_EQ(m.parameter, 20);
}

TEST(CommandQueue, ATimeOutIsLoggedOnTheProgramsClockAndTheCommandStaysQueued) {
    board_clock_reset(100);   // the 5 s wait lasts 50 ms of host time
    CCommandQueue queue("vexmora/tasks/EnDecoder", "timeout over need check ...");
    testing::internal::CaptureStdout();
    const bool handled = queue.QMessage(0x2100009, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    board_clock_reset(1);
    EXPECT_FALSE(handled);
    EXPECT_NE(out.find("vexmora/tasks/EnDecoder"), std::string::npos) << out;
    EXPECT_NE(out.find("error: timeout over need check ..."), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[1;31;"), std::string::npos) << "a red line: " << out;
    _QMsg m;
    ASSERT_TRUE(queue.Take(&m));
    EXPECT_EQ(m.command, 0x2100009);
}

TEST(CommandQueue, AClockSettingNeitherEndsNorStretchesTheWait) {
    board_clock_reset(100);
    CCommandQueue queue("test", "timeout");
    auto caller = std::async(std::launch::async, [&] { return queue.QMessage(1, 0); });
    while (queue.Size() != 1) std::this_thread::yield();
    struct timespec back = {0, 0};   // the wall clock to 1970 while the caller waits
    board_settime(&back);
    // A wait on the wall clock would now last 56 years; this one still ends at its time-out.
    ASSERT_EQ(caller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(caller.get());
    board_clock_reset(1);
    EXPECT_EQ(queue.Size(), 1u);
}
