/*
 * Checks a thread that runs a callback and offers it a cancellable Wait. The callback receives the
 * thread object as a void pointer; Wait gives true when it is signalled or the object is
 * destroyed, and false when the time runs out. Promises and futures fix the order of steps between
 * the two threads. Promises captured by a callback are declared before the thread object, so they
 * are destroyed after it.
 */
#include "framework/helper/ThreadEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
constexpr auto kBound = 10s;
}  // namespace

TEST(ThreadEx, SignalBeforeTheWaitIsKeptAndTakenOnce) {
    std::promise<void> signalled;
    std::shared_future<void> ready = signalled.get_future().share();
    std::promise<std::pair<bool, bool>> results;
    CThreadEx t([&](void* self) {
        // Holds the body back until Signal has been called, so the signal surely comes before the
        // first Wait.
        ready.wait();
        auto* ex = static_cast<CThreadEx*>(self);
        bool first = ex->Wait(60000);
        // The first Wait used the signal up, so this one must run out its 20 ms and give false.
        bool second = ex->Wait(20);
        results.set_value({first, second});
        return 0;
    });
    t.SetClassname("OnParkTimeOut");
    ASSERT_EQ(t.Start(0, 0), 0);
    // Has to come after Start, because Start drops a signal that was set before it.
    t.Signal();
    signalled.set_value();
    auto f = results.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    auto [first, second] = f.get();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST(ThreadEx, StartForgetsASignalOfAnEarlierRun) {
    std::promise<bool> result;
    CThreadEx t([&](void* self) {
        result.set_value(static_cast<CThreadEx*>(self)->Wait(20));
        return 0;
    });
    // Set before Start, so it must be forgotten: the Wait of 20 ms in the body times out and gives
    // false.
    t.Signal();
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(f.get());
}

TEST(ThreadEx, DestructionEndsALongWaitWithTrue) {
    std::promise<void> waiting;
    std::promise<bool> result;
    auto t = std::make_unique<CThreadEx>([&](void* self) {
        waiting.set_value();
        // An hour is far beyond the 10 s bound, so the test can pass only if destruction itself
        // ends the wait.
        result.set_value(static_cast<CThreadEx*>(self)->Wait(3600000));
        return 0;
    });
    ASSERT_EQ(t->Start(0, 0), 0);
    ASSERT_EQ(waiting.get_future().wait_for(kBound), std::future_status::ready);
    // Destroys the object on another thread so that this one can put a bound on how long that
    // takes.
    auto destroyed = std::async(std::launch::async, [&] { t.reset(); });
    ASSERT_EQ(destroyed.wait_for(kBound), std::future_status::ready);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(ThreadEx, DestructionWaitsForABodyThatStoppedItself) {
    std::promise<int> stopped;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> body_done{false};
    auto t = std::make_unique<CThreadEx>([&](void* self) {
        // Stop on the thread's own body cannot wait for that body. It returns 1 and clears the
        // running state while the callback is still busy.
        stopped.set_value(static_cast<CThreadEx*>(self)->Stop());
        released.wait();
        body_done = true;
        return 0;
    });
    ASSERT_EQ(t->Start(0, 0), 0);
    auto s = stopped.get_future();
    ASSERT_EQ(s.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(s.get(), 1);
    EXPECT_FALSE(t->IsRunning());

    auto destroyed = std::async(std::launch::async, [&] { t.reset(); });
    // The body still uses the object, so its destruction must not finish yet.
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(destroyed.wait_for(kBound), std::future_status::ready);
    // Destruction has finished by now, so a true value shows that it waited for the last step of
    // the body.
    EXPECT_TRUE(body_done);
}

TEST(ThreadEx, PlainWordNamesTheThread) {
    std::promise<std::string> name;
    CThreadEx t([&](void*) {
        // Reads the name the kernel holds for the calling thread, so it has to run inside the
        // body. The 13 characters fit the Linux limit of 15.
        std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
        std::string comm;
        std::getline(in, comm);
        name.set_value(comm);
        return 0;
    });
    t.SetClassname("OnParkTimeOut");
    EXPECT_STREQ(t.GetClassname(), "OnParkTimeOut");
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(f.get(), "OnParkTimeOut");
}

TEST(ThreadEx, ExitLogsTheHelperLineBeforeTheStopLine) {
    testing::internal::CaptureStdout();
    {
        // The inner scope destroys the thread before the capture is read, so its exit output is
        // complete.
        CThreadEx t([](void*) { return 0; });
        t.SetClassname("PowerKey");
        ASSERT_EQ(t.Start(0, 0), 0);
        t.Stop();
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t helper = out.find(" ./vexmora/helper/ThreadEx:OnExit:");
    size_t stop = out.find("[[PowerKey]] stopping...");
    ASSERT_NE(helper, std::string::npos) << out;
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_LT(helper, stop);
    EXPECT_NE(out.find(": info: \n\33[0m", helper), std::string::npos);
}

TEST(ThreadEx, WithoutCallbackTheBodyEndsAtOnce) {
    CThreadEx t(nullptr);
    // A null callback is accepted: Start succeeds, and Stop still returns 1 for the started thread
    // even if its body is already over.
    ASSERT_EQ(t.Start(0, 0), 0);
    EXPECT_EQ(t.Stop(), 1);
}
