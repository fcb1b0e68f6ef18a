/*
 * Runs one worker thread between two queues: put checks a packet and copies it into m_In, work
 * takes it out, process turns it into a DppFrame, and get_frame hands that over from m_Out.
 * m_Mutex guards both queues and the state flags. The pool has its own mutex and its takers ask
 * for m_Mutex while holding it, so code here must not enter the pool with m_Mutex held. Calls go
 * init, start, then packets and frames, then stop.
 */
#include "dpp/DppCore.h"

#include "board/clock.h"
#include "dpp/WrapBuffer.h"
#include "dpp/dpp_host.h"

#include <cstring>
#include <pthread.h>
#include <system_error>
#include <vector>

namespace {

// The cast comes first so that the product is formed in size_t, not int. For 640 x 360 this gives
// 345600: 230400 bytes of luma and 115200 of chroma.
size_t nv12_bytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

void blur_luma(const uint8_t* src, uint8_t* dst, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* rows[3];
        for (int k = -1; k <= 1; ++k) {
            // Rows past the edge repeat the edge row: for y = 0 the three rows are 0, 0 and 1.
            int yy = y + k < 0 ? 0 : (y + k >= h ? h - 1 : y + k);
            rows[k + 1] = src + static_cast<size_t>(yy) * w;
        }
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            int x0 = x > 0 ? x - 1 : 0, x2 = x < w - 1 ? x + 1 : w - 1;
            int sum = 0;
            for (const uint8_t* r : rows) sum += r[x0] + r[x] + r[x2];
            // Adding 4 before dividing by 9 rounds to nearest: a sum of 49 gives 5, a sum of 50
            // gives 6.
            out[x] = static_cast<uint8_t>((sum + 4) / 9);
        }
    }
}

}  // namespace

DppCore::DppCore() : m_Pool(std::make_shared<DppOutputPool>(kOutputBuffers)) {}

DppCore::~DppCore() { stop(); }

int DppCore::init(AlgorithmType type) {
    if (type != kNoiseReduction && type != kFrontCollisionWarning) return kErrorInvalidParam;
    // Taken after the type check, so that an unknown algorithm does not use up an injected
    // failure.
    if (dpp_host_take_init_fault()) return kErrorUnknown;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Type = type;
    m_Inited = true;
    return kSuccess;
}

int DppCore::start() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Inited) return kErrorNotReady;
    if (m_Running) return kSuccess;
    m_Running = true;
    m_Stopped = false;
    m_Seq = 0;
    try {
        // m_Worker may be assigned only once its previous thread is joined, so a restart must wait
        // until stop has returned.
        m_Worker = std::thread(&DppCore::work, this);
    } catch (const std::system_error&) {
        m_Running = false;
        return kErrorUnknown;
    }
    return kSuccess;
}

int DppCore::stop() {
    std::deque<Item> dropped;
    std::deque<DppFrame*> results;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopped = true;
        m_Running = false;
        dropped.swap(m_In);
        results.swap(m_Out);
        m_InCond.notify_all();
        m_OutCond.notify_all();
    }
    // The worker may be waiting in the pool, which the two notifications above do not reach.
    // m_Mutex is released first because a taker holds the pool's mutex while it asks for m_Mutex.
    m_Pool->wake();
    if (m_Worker.joinable()) m_Worker.join();
    for (DppFrame* f : results) dpp_frame_deinit(f);
    return kSuccess;   // the dropped packets release their inputs here
}

int DppCore::refuse(DppPacket* packet, int ret) {
    if (packet)
        if (auto* wrap = dynamic_cast<rockchip::dpp::WrapBuffer*>(packet->input_buffer.get()))
            wrap->ClearReleaseCallback();
    return ret;
}

int DppCore::put_packet(DppPacket* packet, bool realtime) {
    int ret = put(packet, realtime);
    dpp_host_log_packet(packet, realtime, ret);
    return ret;
}

int DppCore::put(DppPacket* packet, bool realtime) {
    if (!packet || !packet->input_buffer || !packet->input_buffer->GetAddress() ||
        packet->input_width <= 0 || packet->input_height <= 0 ||
        packet->input_buffer->GetSize() < nv12_bytes(packet->input_width, packet->input_height))
        return refuse(packet, kErrorInvalidParam);
    Item dropped;   // a packet given up for the new one releases its input when this goes
    {
        // dropped outlives this inner scope, so the release callback of a displaced input runs
        // without m_Mutex held.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Running) return refuse(packet, kErrorNotReady);
        if (m_In.size() >= kQueueDepth) {
            if (!realtime) return refuse(packet, kErrorQueueFull);
            dropped = std::move(m_In.front());
            m_In.pop_front();
        }
        // Only accepted packets take a number, and a displaced one's is not reused: with 0 to 3
        // queued, a realtime put drops 0 and the new packet gets 4.
        m_In.push_back({*packet, m_Seq++});
        m_InCond.notify_all();
    }
    return kSuccess;
}

int DppCore::get_frame(DppFrame** frame) {
    if (!frame) return kErrorInvalidParam;
    *frame = nullptr;
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Inited) return kErrorNotReady;
    auto deadline = board_deadline_ms(dpp_host_timeout_ms());
    bool got = m_OutCond.wait_until(lock, deadline, [&] { return m_Stopped || !m_Out.empty(); });
    if (m_Stopped) return kErrorStopped;
    if (!got) return kErrorTimeout;
    *frame = m_Out.front();
    m_Out.pop_front();
    m_OutCond.notify_all();
    return kSuccess;
}

bool DppCore::worker_held() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Held;
}

void DppCore::work() {
    pthread_setname_np(pthread_self(), m_Type == kNoiseReduction ? "dpp_nr" : "dpp_fcw");
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_InCond.wait(lock, [&] { return m_Stopped || !m_In.empty(); });
            if (m_Stopped) return;
            item = std::move(m_In.front());
            m_In.pop_front();
        }
        DppFrame* f = process(item);
        // Dropped before the wait for room below, so that slow fetching does not keep the caller's
        // memory.
        item.packet.input_buffer.reset();   // done with the input: its wrapper may call back
        // No frame means that the core is stopping, which the next pass notices, or that memory
        // was short; then the packet yields no result.
        if (!f) continue;
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Results not fetched hold back the worker rather than pile up.
        m_Held = true;
        // The limit is 8 results. Detection results hold no pool buffer and can reach it;
        // noise-reduction results each hold one of 6 buffers, so there the worker waits in take
        // first.
        m_OutCond.wait(lock, [&] { return m_Stopped || m_Out.size() < kQueueDepth * 2; });
        m_Held = false;
        if (m_Stopped) {
            // The frame's output goes back to the pool, whose waits read m_Mutex.
            lock.unlock();
            dpp_frame_deinit(f);
            return;
        }
        m_Out.push_back(f);
        m_OutCond.notify_all();
    }
}

DppFrame* DppCore::process(Item& item) {
    const DppPacket& p = item.packet;
    auto* f = new DppFrame;
    f->type = m_Type;
    f->pts = p.pts;
    f->private_data = p.private_data;
    if (m_Type == kFrontCollisionWarning) {
        if (p.odt_enabled) {
            dpp_detection_row row = dpp_host_detections_at(item.seq);
            f->adas.odt.valid = 1;
            f->adas.odt.count = row.count;
            memcpy(f->adas.odt.objects, row.objects, sizeof row.objects);
        }
        return f;
    }
    const int w = p.input_width, h = p.input_height;
    std::shared_ptr<rockchip::dpp::Buffer> out =
        m_Pool->take(nv12_bytes(w, h), [this] {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Stopped;
        });
    if (!out) {
        delete f;
        return nullptr;
    }
    auto* src = static_cast<const uint8_t*>(p.input_buffer->GetAddress());
    auto* dst = static_cast<uint8_t*>(out->GetAddress());
    size_t luma = static_cast<size_t>(w) * h;
    if (p.nr_enabled) blur_luma(src, dst, w, h);
    else memcpy(dst, src, luma);
    memcpy(dst + luma, src + luma, luma / 2);
    f->output = out;
    f->output_width = static_cast<uint32_t>(w);
    f->output_height = static_cast<uint32_t>(h);
    f->sharpness = dpp_host_sharpness();
    dpp_host_noise(f->noise);
    return f;
}
