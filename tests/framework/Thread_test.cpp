/*
 * Checks the life cycle of the thread base class: Start, OnInit, Run, OnExit and Stop, the latter
 * called from outside or from the body itself. TestThread records these steps and takes its body
 * as a function, so a test can hold the thread at a chosen point. Results come back through
 * promises, which are waited for with a bound. The tests also pin down the state that remains
 * after a run, such as the quit flag and the running flag.
 */
#include "framework/base/Thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
constexpr auto kBound = 10s;

// A thread whose body is given by the test; it stops its thread before its members go.
class TestThread : public CThread {
public:
    explicit TestThread(const char* name, std::function<void(TestThread*)> body = {})
        : m_Body(std::move(body)) {
        SetClassname(name);
    }
    ~TestThread() override { Stop(); }

    int OnInit() override {
        CThread::OnInit();
        m_InitCalled = true;
        // The test chooses the result, which makes a failed initialisation possible without a real
        // fault.
        return m_InitResult;
    }
    int OnExit() override {
        int rc = CThread::OnExit();
        // Signals the end of one run. Setting it twice throws, so a test that starts the object
        // again must put in a new promise first.
        m_Exited.set_value();
        return rc;
    }
    void Run() override {
        // Keeps whether OnInit had already been called when the body began, for a check after the
        // run.
        m_RanAfterInit = m_InitCalled;
        if (m_Body) m_Body(this);
    }

    bool Quit() const { return m_bQuit; }

    int m_InitResult = 0;
    bool m_InitCalled = false;
    bool m_RanAfterInit = false;
    std::promise<void> m_Exited;
    std::function<void(TestThread*)> m_Body;
};

// Gives the name of the calling thread as the kernel knows it, so it has to be called from the
// thread under test.
std::string own_thread_name() {
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
}  // namespace

TEST(Thread, NamesItselfAfterTheLastPartOfTheClassName) {
    struct Case { const char* classname; const char* comm; };
    // The part after the last slash is used, or the whole name if there is none. Linux keeps 15
    // characters, so AVeryLongThreadName with its 19 becomes AVeryLongThread.
    const Case cases[] = {
        {"vexmora/tasks/Main", "Main"},
        {"Watchdog", "Watchdog"},
        {"vexmora/device/AVeryLongThreadName", "AVeryLongThread"},
    };
    for (const Case& c : cases) {
        std::promise<std::string> name;
        TestThread t(c.classname, [&](TestThread*) { name.set_value(own_thread_name()); });
        ASSERT_EQ(t.Start(0, 0), 0);
        auto f = name.get_future();
        ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(f.get(), c.comm);
        EXPECT_EQ(t.Stop(), 1);
    }
}

TEST(Thread, StartOnRunningThreadIsRefused) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The body blocks until it is released, so the second Start is certain to meet a running
    // thread.
    TestThread t("vexmora/test/Busy", [&](TestThread*) { released.wait(); });
    ASSERT_EQ(t.Start(0, 0), 0);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Start(0, 0), -1);
    release.set_value();
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_FALSE(t.IsRunning());
    // Nothing is left to stop after the first call, which the result 0 tells apart from 1.
    EXPECT_EQ(t.Stop(), 0);
}

TEST(Thread, StopFromInsideRunDetachesAndReturnsOne) {
    std::promise<int> result;
    TestThread t("vexmora/test/Self", [&](TestThread* self) { result.set_value(self->Stop()); });
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(f.get(), 1);
    // The thread detached itself, so the test waits for OnExit before it looks at the state and
    // lets the object go.
    ASSERT_EQ(t.m_Exited.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, QuitFlagStaysSetForTheNextStart) {
    std::promise<bool> seen;
    TestThread t("vexmora/test/Again");
    ASSERT_EQ(t.Start(0, 0), 0);
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_TRUE(t.Quit());
    // The first run has used the promise up. It and the body are replaced while no thread is
    // running, so nothing else touches them.
    t.m_Exited = std::promise<void>();
    t.m_Body = [&](TestThread* self) { seen.set_value(self->Quit()); };
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    // Start does not clear the quit flag, so a body that loops until the flag is set would end at
    // once on a second run.
    EXPECT_TRUE(f.get());
}

TEST(Thread, RunsEvenWhenOnInitFails) {
    TestThread t("vexmora/test/BadInit");
    t.m_InitResult = -1;
    // Start reports 0 although OnInit gives -1, and Run is called all the same; a body cannot rely
    // on OnInit having succeeded.
    ASSERT_EQ(t.Start(0, 0), 0);
    ASSERT_EQ(t.m_Exited.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(t.m_RanAfterInit);
}

TEST(Thread, ABodyThatEndsByItselfLeavesTheFlagUntilStop) {
    TestThread t("vexmora/test/Short");
    ASSERT_EQ(t.Start(0, 0), 0);
    ASSERT_EQ(t.m_Exited.get_future().wait_for(kBound), std::future_status::ready);
    // The running state describes a started thread that has not been stopped, not a live body: it
    // stays true after OnExit, and Stop is still due and returns 1.
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Stop(), 1);
}

TEST(Thread, RegistryKnowsARunningBody) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<unsigned long> id;
    TestThread t("vexmora/test/Listed", [&](TestThread*) {
        // The registry is looked up by the pthread id, so the body hands out its own and then
        // stays blocked to keep its entry in place.
        id.set_value(static_cast<unsigned long>(pthread_self()));
        released.wait();
    });
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = id.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    unsigned long tid = f.get();
    EXPECT_EQ(CThread::GetThread(tid), &t);
    release.set_value();
    t.Stop();
    // After Stop the id must no longer lead to the object, or a lookup could return a pointer to a
    // destroyed thread.
    EXPECT_EQ(CThread::GetThread(tid), nullptr);
}

TEST(Thread, StartAndStopLinesAreBlueAndNotBold) {
    testing::internal::CaptureStdout();
    {
        TestThread t("vexmora/tasks/Main");
        ASSERT_EQ(t.Start(0, 0), 0);
        t.Stop();
    }
    std::string out = testing::internal::GetCapturedStdout();
    // In the escape sequence 22 means normal weight, 34 blue and 49 the default background. The
    // thread number varies, so the pattern accepts any hexadecimal value.
    EXPECT_TRUE(std::regex_search(out, std::regex(
        "\x1b\\[22;34;49m\\[\\[vexmora/tasks/Main\\]\\] starting\\.\\.\\.\\(0x[0-9a-f]+\\)\n\x1b\\[0m")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(
        "\x1b\\[22;34;49m\\[\\[vexmora/tasks/Main\\]\\] stopping\\.\\.\\.\\(0x[0-9a-f]+\\)\n\x1b\\[0m")))
        << out;
}

TEST(Thread, ExplicitPriorityIsClampedToTheRealTimeRange) {
    struct Case { int asked; int want; };
    // Requests outside 1 to 99 go to the nearer end: 500 becomes 99 and -3 becomes 1, while 40
    // passes unchanged.
    const Case cases[] = {{500, 99}, {-3, 1}, {40, 40}};
    for (const Case& c : cases) {
        std::promise<int> prio;
        TestThread t("vexmora/test/Prio", [&](TestThread*) {
            int policy = 0;
            struct sched_param param;
            // Asked from inside the body, so the answer is the priority the thread really runs
            // with.
            pthread_getschedparam(pthread_self(), &policy, &param);
            prio.set_value(param.sched_priority);
        });
        int rc = t.Start(SCHED_FIFO, c.asked);
        // Start hands back the error of the thread creation; EPERM means the process lacks the
        // right to real-time priorities, so the test is skipped and not failed.
        if (rc == EPERM) GTEST_SKIP() << "real-time scheduling is not permitted here";
        ASSERT_EQ(rc, 0);
        auto f = prio.get_future();
        ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(f.get(), c.want) << c.asked;
    }
}
