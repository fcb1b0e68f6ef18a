// Task messages through the System V queues: post-to-receive latency (median, p99) with a
// receiver that polls and with one paced like the system's tasks (15 ms idle step), and
// the rate of messages from one task to another. Prints its figures.

#include "framework/base/MsgQueue.h"
#include "framework/base/Task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kReceiverKey = 10000;
constexpr int kSenderKey = 10010;

// Where the figures go: the original standard output (the tasks' own lines go to /dev/null).
FILE* g_Report = stderr;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes the latency of each message (its send time travels in parameter 0).
class Receiver : public CTask {
public:
    Receiver(int key, int idle_ms) : CTask(key), m_IdleMs(idle_ms) {}
    ~Receiver() override { Stop(); }

    int OnMessage(const CMessage* msg) override {
        int64_t latency = now_ns() - msg->GetParameter(0);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Latency.push_back(latency);
        m_Got.notify_all();
        return 0;
    }
    void OnIdle() override {
        if (m_IdleMs > 0) {
            Sleep(m_IdleMs);
        } else {
            Yield();
        }
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Got.wait_for(lock, std::chrono::seconds(60), [&] { return m_Latency.size() >= n; });
    }
    std::vector<int64_t> Latencies() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Latency;
    }

private:
    int m_IdleMs;
    std::mutex m_Lock;
    std::condition_variable m_Got;
    std::vector<int64_t> m_Latency;
};

// Posts a burst to the receiver from its own OnWork, once.
class Sender : public CTask {
public:
    Sender(int key, int target, int count) : CTask(key), m_Target(target), m_Count(count) {}
    ~Sender() override { Stop(); }
    int OnWork() override {
        if (m_Done) {
            Sleep(5);
            return 0;
        }
        m_Start = now_ns();
        for (int i = 0; i < m_Count; ++i) CTask::PostMessage(m_Target, 0x2100001, now_ns(), i, 0, 0);
        m_Done = true;
        return 1;
    }
    std::atomic<int64_t> m_Start{0};

private:
    int m_Target;
    int m_Count;
    bool m_Done = false;
};

void latency_run(const char* what, int idle_ms, int samples, int gap_us) {
    CMsgQueue::RemoveKey(kReceiverKey);
    Receiver rx(kReceiverKey, idle_ms);
    rx.Start(0, 0);
    for (int i = 0; i < samples; ++i) {
        CTask::PostMessage(kReceiverKey, 0x2100001, now_ns(), i, 0, 0);
        if (!rx.WaitFor(static_cast<size_t>(i) + 1)) break;
        if (gap_us) usleep(gap_us);
    }
    std::vector<int64_t> l = rx.Latencies();
    rx.Stop();
    if (l.empty()) {
        fprintf(g_Report, "%-36s no messages arrived\n", what);
        return;
    }
    std::sort(l.begin(), l.end());
    fprintf(g_Report, "%-36s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", what, l.size(), l[l.size() / 2] / 1e3,
           l[l.size() * 99 / 100] / 1e3, l.back() / 1e3);
}

void throughput_run(int count) {
    CMsgQueue::RemoveKey(kReceiverKey);
    CMsgQueue::RemoveKey(kSenderKey);
    Receiver rx(kReceiverKey, 0);
    Sender tx(kSenderKey, kReceiverKey, count);
    rx.Start(0, 0);
    tx.Start(0, 0);
    bool ok = rx.WaitFor(static_cast<size_t>(count));
    int64_t end = now_ns();
    tx.Stop();
    rx.Stop();
    if (!ok) {
        fprintf(g_Report, "task to task: only part of %d messages arrived\n", count);
        return;
    }
    double secs = (end - tx.m_Start) / 1e9;
    fprintf(g_Report, "%-36s %d messages in %.3f s: %.0f messages/s\n", "task to task (polling receiver)", count, secs,
           count / secs);
}
}  // namespace

int main() {
    // A key base of its own, so that a running program or test never meets these queues.
    std::string base = std::to_string(700000000 + (getpid() % 100000) * 64);
    setenv("VEXMORA_IPC_KEY_BASE", base.c_str(), 1);
    // The tasks' start and stop lines would drown the figures.
    int figures = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (figures >= 0 && null >= 0) {
        dup2(null, STDOUT_FILENO);
        g_Report = fdopen(figures, "w");
        setvbuf(g_Report, nullptr, _IOLBF, 0);
    }
    if (null >= 0) close(null);

    fprintf(g_Report, "message record: %zu bytes through the queue\n", kMessageWireSize);
    latency_run("post to receive, polling receiver", 0, 20000, 0);
    latency_run("post to receive, 15 ms paced task", 15, 300, 0);
    throughput_run(200000);

    CMsgQueue::RemoveKey(kReceiverKey);
    CMsgQueue::RemoveKey(kSenderKey);
    return 0;
}
