#pragma once
// Stands in for the post-processing library's core. A worker thread takes the packets put
// in and makes one result per packet: for noise reduction an NV12 frame in the library's
// own buffers, an exact copy with noise reduction off and a 3 x 3 blur of the luma with it
// on; for the forward-collision warning the detections of the host's scenario. Each
// result carries the pts and private data of its packet. A packet accepted keeps its input
// until the worker is done with it or the core stops, and then drops it; a refused packet
// has its wrapper's release callback cleared, so that the callback never runs for it. Every
// packet put is logged for the host (dpp/dpp_host.h).

#include "dpp/DppOutputPool.h"
#include "dpp/dpp_frame.h"
#include "dpp/dpp_packet.h"
#include "dpp/dpp_types.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class DppCore {
public:
    DppCore();
    virtual ~DppCore();
    DppCore(const DppCore&) = delete;
    DppCore& operator=(const DppCore&) = delete;

    // 0 for a known algorithm; kErrorInvalidParam otherwise.
    int init(AlgorithmType type);
    int start();
    // Ends the worker: queued packets are dropped, waiting get_frame calls fail with
    // kErrorStopped, and so does every later one.
    int stop();
    // 0 when accepted. With realtime set, a full queue gives up its oldest packet for the new
    // one; otherwise the new one is refused (kErrorQueueFull).
    int put_packet(DppPacket* packet, bool realtime);
    // Waits for the next result: kSuccess, kErrorTimeout after the host's time-out, or
    // kErrorStopped once stopped.
    int get_frame(DppFrame** frame);
    // True while the worker waits for results to be fetched (tests know then that it takes
    // no further packet).
    bool worker_held();

    static constexpr size_t kQueueDepth = 4;
    static constexpr size_t kOutputBuffers = 6;

private:
    struct Item {
        DppPacket packet;
        uint32_t seq;
    };
    void work();
    DppFrame* process(Item& item);
    int put(DppPacket* packet, bool realtime);
    int refuse(DppPacket* packet, int ret);

    std::mutex m_Mutex;
    std::condition_variable m_InCond;
    std::condition_variable m_OutCond;
    std::deque<Item> m_In;
    std::deque<DppFrame*> m_Out;
    AlgorithmType m_Type = kNoiseReduction;
    bool m_Inited = false;
    bool m_Running = false;
    bool m_Stopped = false;
    bool m_Held = false;
    uint32_t m_Seq = 0;
    std::thread m_Worker;
    std::shared_ptr<DppOutputPool> m_Pool;
};
