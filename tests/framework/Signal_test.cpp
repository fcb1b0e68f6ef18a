#include "framework/system/Signal.h"

#include "framework/api/api.h"
#include "framework/base/Message.h"
#include "framework/base/MsgQueue.h"
#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
int main_queue() { return msgget(CMsgQueue::SystemKey(TASK_KEY_MAIN), IPC_CREAT | 0660); }

unsigned long queued(int id) {
    struct msqid_ds ds;
    return msgctl(id, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 99;
}

// What the child's event callback and release see, each with the number of messages
// waiting in the main task's queue at that moment.
void on_event(int id, int type, intptr_t, intptr_t) {
    printf("event %d type %d queued %lu\n", id, type, queued(main_queue()));
    fflush(stdout);
}

void on_release() {
    printf("release queued %lu\n", queued(main_queue()));
    fflush(stdout);
}

void* abort_worker(void*) {
    abort();
}

// Faults once the first fault has started the power-off.
void* late_worker(void*) {
    while (__atomic_load_n(&getSysStatus()->powerOff, __ATOMIC_SEQ_CST) == 0) usleep(1000);
    pthread_kill(pthread_self(), SIGBUS);
    return nullptr;
}

// A child with the handler installed, whose workers fault; the parent reads its console.
class FatalSignal : public testing::Test {
protected:
    void SetUp() override {
        // The queue is this test binary's own, never the program's real one.
        ASSERT_EQ(CMsgQueue::SystemKey(TASK_KEY_MAIN), test_key_base() + TASK_KEY_MAIN);
        int id = main_queue();
        ASSERT_GE(id, 0);
        msgctl(id, IPC_RMID, nullptr);
    }
    void TearDown() override {
        if (m_Child > 0) {
            kill(m_Child, SIGKILL);
            waitpid(m_Child, nullptr, 0);
        }
        if (m_Out >= 0) close(m_Out);
        msgctl(main_queue(), IPC_RMID, nullptr);
    }

    void start_child(bool second_fault) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        fflush(stdout);
        m_Child = fork();
        ASSERT_GE(m_Child, 0);
        if (m_Child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            install_signal_handler();
            api_set_msg_callback(on_event);
            api_set_poweroff_deinit(on_release);
            pthread_t a, b;
            if (second_fault) pthread_create(&b, nullptr, late_worker, nullptr);
            pthread_create(&a, nullptr, abort_worker, nullptr);
            for (;;) pause();
        }
        close(out[1]);
        m_Out = out[0];
    }

    // The child's output until it holds `count` occurrences of `what`, or the bound passed.
    std::string read_until(const std::string& what, int count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (occurrences(m_Text, what) < count && std::chrono::steady_clock::now() < until) {
            struct pollfd p = {m_Out, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buf[512];
            ssize_t n = read(m_Out, buf, sizeof buf);
            if (n <= 0) break;
            m_Text.append(buf, static_cast<size_t>(n));
        }
        return m_Text;
    }

    static int occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // One message from the main task's queue within the bound.
    static bool receive(__tagMESSAGEType* record) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (msgrcv(main_queue(), record, kMessageWireSize, 0, IPC_NOWAIT) >= 0) return true;
            usleep(1000);
        }
        return false;
    }

    pid_t m_Child = -1;
    int m_Out = -1;
    std::string m_Text;
};
}  // namespace

// The power-off event and the release come first, the main task's request after them.
TEST_F(FatalSignal, AnAbortAsksTheMainTaskForOnePowerOff) {
    start_child(false);
    __tagMESSAGEType record;
    ASSERT_TRUE(receive(&record));
    EXPECT_EQ(record.command, CMD_POWEROFF);
    EXPECT_EQ(record.param[0], 1);
    EXPECT_EQ(record.param[1], 0);
    std::string out = read_until("release queued", 1);
    EXPECT_NE(out.find("event 66 type 2 queued 0\nrelease queued 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\33[1;31;49m[<<"), std::string::npos) << out;
    EXPECT_NE(out.find(" vexmora/tools/Signal:signal_handler:"), std::string::npos) << out;
    EXPECT_NE(out.find(": error: signal(6) thread 0x"), std::string::npos) << out;
    EXPECT_EQ(msgrcv(main_queue(), &record, kMessageWireSize, 0, IPC_NOWAIT), -1);
}

TEST_F(FatalSignal, TwoFaultsGiveTwoLinesAndOnePowerOff) {
    start_child(true);
    __tagMESSAGEType record;
    ASSERT_TRUE(receive(&record));
    EXPECT_EQ(record.command, CMD_POWEROFF);
    std::string out = read_until(": error: signal(", 2);
    EXPECT_EQ(occurrences(out, ": error: signal("), 2) << out;
    EXPECT_NE(out.find("signal(6)"), std::string::npos) << out;
    EXPECT_NE(out.find("signal(7)"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "release queued"), 1) << out;
    EXPECT_EQ(msgrcv(main_queue(), &record, kMessageWireSize, 0, IPC_NOWAIT), -1);
    EXPECT_EQ(waitpid(m_Child, nullptr, WNOHANG), 0);   // both threads are held, the process lives
}

// The program's main takes SIGINT and SIGTERM itself (blocked in every thread, taken with
// sigwait) and ends with status 0; the handler's own thread must never take them instead,
// also when one arrives while main is busy elsewhere.
TEST(FatalSignalQuit, QuitSignalsStillReachMain) {
    for (int sig : {SIGTERM, SIGINT}) {
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            install_signal_handler();
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGINT);
            sigaddset(&stop, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &stop, nullptr);
            char c;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
            int got = 0;
            sigwait(&stop, &got);
            _exit(got == sig ? 0 : 3);
        }
        close(ready[1]);
        close(go[0]);
        char r;
        ASSERT_EQ(read(ready[0], &r, 1), 1);
        kill(child, sig);   // pending while main still waits for "go"
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(ready[0]);
        close(go[1]);
        int status = -1;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) usleep(1000);
        if (!WIFEXITED(status)) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig;
    }
}
