#pragma once
// What the camera units' tests share: a sandbox root per test binary, camera frames made by
// hand (the synthetic scene with ISP metadata, owned by a counting owner), a sink unit that
// records what reaches it, bounded waits and the thread list of the process.

#include "camhal/CameraBuffer.h"
#include "camhal/CameraBufferAllocator.h"
#include "camhal/StreamPUBase.h"
#include "camhal/synthetic_scene.h"

#include "support/test_root.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace unit_fixture {

// Waits until pred holds, polling; false after timeout_ms.
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Names of the process's threads.
inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* d = opendir("/proc/self/task");
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE* f = fopen(path.c_str(), "r")) {
            char buf[64] = "";
            if (fgets(buf, sizeof buf, f)) {
                std::string n(buf);
                if (!n.empty() && n.back() == '\n') n.pop_back();
                names.push_back(n);
            }
            fclose(f);
        }
    }
    closedir(d);
    return names;
}

inline bool has_thread(const std::string& name) {
    for (const std::string& n : thread_names())
        if (n == name) return true;
    return false;
}

// The owner of hand-made frames: counts the returns to it.
class CountingOwner : public ICameraBufferOwener {
public:
    void releaseBufToOwener(std::weak_ptr<BufferBase>) override { ++m_Returns; }
    int returns() const { return m_Returns.load(); }

private:
    std::atomic<int> m_Returns{0};
};

// A camera buffer that counts its returns to its owner and the give-backs it did not owe.
class CountingBuffer : public IonCameraBuffer {
public:
    using IonCameraBuffer::IonCameraBuffer;
    bool decUsedCnt() override {
        if (usedCount() <= 0) ++underflows;
        return IonCameraBuffer::decUsedCnt();
    }
    bool releaseToOwener() override {
        ++returns;
        return IonCameraBuffer::releaseToOwener();
    }
    std::atomic<int> returns{0};
    std::atomic<int> underflows{0};
};

// A hand-made camera frame: scene frame n of a camera, with ISP metadata whose start of frame
// is vs_t; without metadata when asked.
struct Frame {
    Frame(unsigned w, unsigned h, uint32_t n, bool metadata = true, int camera = 0)
        : owner(std::make_shared<CountingOwner>()),
          buf(std::make_shared<CountingBuffer>(owner, w, h, HAL_FRMAE_FMT_NV12,
                                                static_cast<size_t>((w + 15) & ~15u) * ((h + 15) & ~15u) * 3 / 2)) {
        if (buf->valid() && w >= 32 && h >= 18)
            synthetic_render_nv12(static_cast<uint8_t*>(buf->getVirtAddr()), w, h, n, camera);
        buf->setDataSize(static_cast<size_t>(w) * h * 3 / 2);
        if (metadata) {
            meta = buf->ownMetaData();
            meta->exp_gain = 1.5f;
            meta->DON_Fac = 32.0f;
            meta->metedata_drv->frame_t.vs_t = {1000 + static_cast<time_t>(n), 500};
        }
    }
    std::vector<uint8_t> bytes() const {
        auto* p = static_cast<const uint8_t*>(buf->getVirtAddr());
        return std::vector<uint8_t>(p, p + buf->getWidth() * buf->getHeight() * 3 / 2);
    }
    std::shared_ptr<CountingOwner> owner;
    std::shared_ptr<CountingBuffer> buf;
    HAL_Buffer_MetaData* meta = nullptr;
};

// The allocator of a test path: counting buffers, all of them kept in view.
class CountingAllocator : public CameraBufferAllocator {
public:
    std::shared_ptr<BufferBase> alloc(const frm_info_t& fmt, std::weak_ptr<ICameraBufferOwener> owner) override {
        const unsigned w = fmt.frmSize.width, h = fmt.frmSize.height;
        auto b = std::make_shared<CountingBuffer>(std::move(owner), w, h, fmt.frmFmt,
                                                  static_cast<size_t>((w + 15) & ~15u) * ((h + 15) & ~15u) * 3 / 2);
        if (!b->valid()) return nullptr;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_All.push_back(b);
        return b;
    }
    std::vector<std::shared_ptr<CountingBuffer>> buffers() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_All;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::shared_ptr<CountingBuffer>> m_All;
};

// What a sink saw of one buffer.
struct Seen {
    std::shared_ptr<BufferBase> buf;   // kept only while the sink holds it
    int64_t index;                     // scene index read from the picture, -1 when unreadable
    struct timeval ts;
    size_t data_size;
};

// A unit at the end of a graph: records each buffer (reading the scene index, after turning
// the picture back by 180 degrees when asked), spends work_us on it, and keeps holding up to
// `hold` buffers until released.
class Sink : public StreamPUBase {
public:
    explicit Sink(const char* name, bool turned = false, int work_us = 0)
        : StreamPUBase(name, true, true), m_Turned(turned), m_WorkUs(work_us) {}
    ~Sink() override { stop(); }

    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) override {
        if (!in) return false;
        Seen s{nullptr, read_index(*in), {}, in->getDataSize()};
        in->getTimestamp(&s.ts);
        if (m_WorkUs > 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(m_WorkUs);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_HeldCount < m_Hold) {
            in->incUsedCnt();
            s.buf = in;
            ++m_HeldCount;
            m_Held.push_back(in);
        }
        m_Seen.push_back(s);
        m_Cond.notify_all();
        return true;
    }

    void setHold(int n) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hold = n;
    }
    // Gives the held buffers back.
    void releaseHeld() {
        std::vector<std::shared_ptr<BufferBase>> held;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            held.swap(m_Held);
            m_HeldCount = 0;
            m_Hold = 0;
            for (Seen& s : m_Seen) s.buf.reset();
        }
        for (auto& b : held) b->decUsedCnt();
    }
    bool waitFor(size_t n, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_Seen.size() >= n; });
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen.size();
    }

private:
    int64_t read_index(BufferBase& b) {
        const int w = static_cast<int>(b.getWidth()), h = static_cast<int>(b.getHeight());
        const auto* p = static_cast<const uint8_t*>(b.getVirtAddr());
        if (!p || w <= 0 || h <= 0) return -1;
        if (!m_Turned) return synthetic_read_index(p, w, h);
        std::vector<uint8_t> upright(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                upright[static_cast<size_t>(y) * w + x] = p[static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)];
        return synthetic_read_index(upright.data(), w, h);
    }

    bool m_Turned;
    int m_WorkUs;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Seen> m_Seen;
    std::vector<std::shared_ptr<BufferBase>> m_Held;
    int m_Hold = 0;
    int m_HeldCount = 0;
};

// One sandbox root for the whole test binary.
class RootedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    static TestRoot* s_Root;
};
inline TestRoot* RootedTest::s_Root = nullptr;

// Standard output written while fn runs.
inline std::string stdout_of(const std::function<void()>& fn) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

inline std::string stderr_of(const std::function<void()>& fn) {
    ::testing::internal::CaptureStderr();
    fn();
    fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
}

inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace unit_fixture
