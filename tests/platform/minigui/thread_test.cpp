// Threads and the kit: posting from anywhere, sending across threads, windows owned by worker
// threads with loops of their own, and state changes from threads that do not own the window.
// This file also runs under ThreadSanitizer (platform_minigui_thread_tsan).

#include "kit_fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace kit_test;

namespace {

constexpr int kFromWorker = MSG_USER + 1;
constexpr int kAsk = MSG_USER + 2;
constexpr int kAskBack = MSG_USER + 3;

std::vector<std::pair<int, int>> g_Received;   // (thread, sequence), main thread only
// Atomic because MainProc runs on whichever thread owns the window, while the test reads the
// values on the main thread.
std::atomic<int> g_Asked{0};
std::atomic<std::thread::id> g_AskedOn{};
// The worker's window that kAskBack sends to. The main thread both sets and reads it, and sets it
// before it starts pumping, so it needs no lock.
HWND g_Other = 0;

// Serves windows of the main thread and of workers alike. kAsk answers 42 and records who handled
// it; kAskBack adds 1 to that answer, so 43 proves that both sends went through.
int MainProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kFromWorker:
        g_Received.emplace_back(static_cast<int>(wparam), static_cast<int>(lparam));
        return 0;
    case kAsk:
        g_Asked = static_cast<int>(wparam);
        g_AskedOn = std::this_thread::get_id();
        return 42;
    case kAskBack:
        // Asks the thread that is itself waiting on us.
        return SendMessage(g_Other, kAsk, 9, 0) + 1;
    default:
        return DefaultMainWinProc(hwnd, message, wparam, lparam);
    }
}

class KitThreads : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        g_Received.clear();
        g_Asked = 0;
        m_Main = MakeMain(0, 0, 480, 320, MainProc);
        ASSERT_NE(HWND_INVALID, m_Main);
        Drain();
    }
    void TearDown() override {
        DestroyMainWindow(m_Main);
        KitTest::TearDown();
    }
    HWND m_Main = 0;
};

// Order is checked per thread only: the 800 posts may interleave in any way, but each sender's own
// numbers must arrive as 0, 1, 2 and so on.
TEST_F(KitThreads, PostsFromManyThreadsArriveInOrderWithoutBlocking) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(ERR_OK, PostMessage(m_Main, kFromWorker, t, i));
        });
    for (auto& w : workers) w.join();   // the main thread is not pumping: posting never waits
    Drain();
    ASSERT_EQ(static_cast<size_t>(kThreads * kEach), g_Received.size());
    // next[t] is the number expected next from thread t; a lost, doubled or swapped message breaks
    // the comparison.
    std::vector<int> next(kThreads, 0);
    for (auto& r : g_Received) EXPECT_EQ(next[r.first]++, r.second) << "thread " << r.first;
}

TEST_F(KitThreads, SendWaitsUntilTheOwnerHandledItInANestedLoop) {
    std::promise<int> answer;
    std::thread worker([&] { answer.set_value(SendMessage(m_Main, kAsk, 7, 0)); });
    // The main thread is inside a modal loop of its own when the send arrives.
    WNDPROC endSoon = [](HWND hwnd, int message, WPARAM w, LPARAM l) {
        // The one-tick timer polls g_Asked and closes the dialog only once the send was handled.
        // As the main thread pumps nowhere else here, the dialog's own loop must have served it.
        if (message == MSG_INITDIALOG) SetTimer(hwnd, 1, 1);
        if (message == MSG_TIMER && g_Asked) EndDialog(hwnd, 1);
        return DefaultDialogProc(hwnd, message, w, l);
    };
    DLGTEMPLATE t{WS_VISIBLE, 0, 0, 0, 100, 100, "nested", 0, 0, 0, nullptr, 0};
    EXPECT_EQ(1, DialogBoxIndirectParam(&t, m_Main, endSoon, 0));
    auto result = answer.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(42, result.get());
    EXPECT_EQ(7, g_Asked.load());
    EXPECT_EQ(std::this_thread::get_id(), g_AskedOn.load()) << "handled on the owner thread";
    worker.join();
}

// The worker sends kAskBack to the main window, whose procedure sends kAsk back to the worker's
// window. The worker has to serve that call while it still waits for its own answer, or both would
// wait forever.
TEST_F(KitThreads, SendsCrossingEachOtherDoNotDeadlock) {
    std::promise<HWND> made;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        HWND own = MakeMain(0, 0, 50, 50, MainProc);
        made.set_value(own);
        // This thread's loop serves the main thread's send while it waits for its own.
        EXPECT_EQ(43, SendMessage(m_Main, kAskBack, 0, 0));
        // Set before the empty message is posted: the message wakes PumpUntil, which then checks
        // the flag again.
        done = true;
        PostMessage(m_Main, MSG_NULL, 0, 0);
        DestroyMainWindow(own);
    });
    // Blocks without pumping, so kAskBack cannot be handled before g_Other holds the worker's
    // window.
    g_Other = made.get_future().get();
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 3000));
    worker.join();
}

// A worker's own modal box: it disables and repaints the main thread's window, waits for its
// box to time out, and enables the main window again, all while the main thread is blocked
// joining it.
int BoxProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case MSG_INITDIALOG:
        // 30 ticks of 10 ms: the box closes by itself after about 300 ms.
        SetTimer(hwnd, 2452, 30);
        return 0;
    case MSG_TIMER:
        KillTimer(hwnd, 2452);
        PostMessage(hwnd, MSG_CLOSE, 0, 0);
        return 0;
    case MSG_CLOSE:
        DestroyMainWindowIndirect(hwnd);
        return 0;
    default:
        return DefaultDialogProc(hwnd, message, wparam, lparam);
    }
}

TEST_F(KitThreads, WorkerRunsItsModalBoxWhileTheMainThreadJoinsIt) {
    std::promise<void> finished;
    std::atomic<bool> boxSeen{false};
    std::thread worker([&] {
        // None of these calls on the main thread's window may wait for its owner, which is blocked
        // on the future and handles no messages.
        EnableWindow(m_Main, FALSE);
        InvalidateRect(m_Main, nullptr, TRUE);
        ShowWindow(m_Main, SW_SHOW);
        UpdateWindow(m_Main, TRUE);
        // Stays queued until the Drain() after the join, where it must turn up as the one entry in
        // g_Received.
        PostMessage(m_Main, kFromWorker, 1, 1);
        CTRLDATA ok{CTRL_BUTTON, WS_VISIBLE, 102, 134, 113, 61, 2451, "MSGBOX-OK", 0, 0, nullptr, nullptr};
        DLGTEMPLATE t{0x08003000, WS_EX_TOPMOST, 81, 58, 318, 230, "MSGBOX", 0, 0, 1, &ok, 0};
        HWND box = CreateMainWindowIndirectParamEx(&t, HWND_DESKTOP, BoxProc, 0, nullptr, nullptr, nullptr, nullptr);
        boxSeen = box != HWND_INVALID;
        MSG msg;
        // The loop ends when BoxProc has destroyed the box in answer to MSG_CLOSE.
        while (IsWindow(box) && PeekMessageEx(&msg, box, 0, 0, TRUE, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        EnableWindow(m_Main, TRUE);
        finished.set_value();
    });
    ASSERT_EQ(std::future_status::ready, finished.get_future().wait_for(std::chrono::seconds(60)))
        << "the worker's box never closed";
    worker.join();
    EXPECT_TRUE(boxSeen.load());
    EXPECT_TRUE(IsWindowEnabled(m_Main));
    Drain();
    ASSERT_EQ(1u, g_Received.size()) << "the worker's post waited for the main loop";
}

TEST_F(KitThreads, TapOnAWorkersBoxRunsOnTheWorker) {
    std::promise<HWND> made;
    std::atomic<int> command{0};
    std::atomic<bool> onWorker{false};
    // A window procedure is a plain function pointer, so the lambda cannot capture the locals and
    // reaches them through these statics.
    static std::atomic<int>* s_Command;
    static std::atomic<bool>* s_OnWorker;
    static std::thread::id s_Worker;
    s_Command = &command;
    s_OnWorker = &onWorker;
    std::thread worker([&] {
        // Stored before the box exists, so the procedure finds it set whenever a command arrives.
        s_Worker = std::this_thread::get_id();
        WNDPROC proc = [](HWND hwnd, int message, WPARAM w, LPARAM l) {
            if (message == MSG_COMMAND) {
                *s_OnWorker = std::this_thread::get_id() == s_Worker;
                *s_Command = LOWORD(w);
                DestroyMainWindowIndirect(hwnd);
                return 0;
            }
            return DefaultDialogProc(hwnd, message, w, l);
        };
        CTRLDATA ok{CTRL_BUTTON, WS_VISIBLE, 102, 134, 113, 61, 2451, "MSGBOX-OK", 0, 0, nullptr, nullptr};
        DLGTEMPLATE t{WS_VISIBLE, WS_EX_TOPMOST, 81, 58, 318, 230, "MSGBOX", 0, 0, 1, &ok, 0};
        HWND box = CreateMainWindowIndirectParamEx(&t, HWND_DESKTOP, proc, 0, nullptr, nullptr, nullptr, nullptr);
        made.set_value(box);
        MSG msg;
        while (IsWindow(box) && PeekMessageEx(&msg, box, 0, 0, TRUE, PM_REMOVE)) DispatchMessage(&msg);
    });
    ASSERT_NE(HWND_INVALID, made.get_future().get());
    // Box origin plus button offset plus a point inside the button: (233, 222), with the button
    // spanning x 183 to 296 and y 192 to 253.
    Tap(81 + 102 + 50, 58 + 134 + 30);
    // Returns only after the command has destroyed the box and so ended the worker's loop.
    worker.join();
    EXPECT_EQ(2451, command.load());
    EXPECT_TRUE(onWorker.load());
}

TEST_F(KitThreads, WindowOfAnEndedThreadRefusesAtOnce) {
    HWND orphan = 0;
    // Joined at once, so the owner thread is certain to be gone before the post and the send
    // below.
    std::thread([&] { orphan = MakeMain(0, 0, 10, 10, MainProc); }).join();
    ASSERT_NE(HWND_INVALID, orphan);
    EXPECT_EQ(ERR_MSG_CANTPOST, PostMessage(orphan, kFromWorker, 0, 0));
    EXPECT_EQ(ERR_MSG_CANTPOST, SendMessage(orphan, kAsk, 1, 0)) << "no thread will ever answer";
    // The refused send must not run the procedure on the calling thread instead.
    EXPECT_EQ(0, g_Asked.load());
    DestroyMainWindow(orphan);
}

}  // namespace
