/*
 * Produces the frames of a synthetic camera: a thread picks a frame index, takes a free buffer,
 * renders or encodes the scene into it, fills in metadata and calls the notifiers. Outside fast
 * mode the shared SceneClock sets the pace and late or bufferless frames are dropped; in fast mode
 * the return of buffers sets the pace and no index is skipped for want of one. prepare must
 * succeed before start. m_StateMutex guards the life cycle, m_BufMutex the free list and stop
 * flag, and m_NotifierMutex the receivers; where the first two nest, m_StateMutex comes first.
 */
#include "camhal/SyntheticPath.h"

#include "board/clock.h"
#include "camhal/CameraBuffer.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// ---- Producer thread

class SyntheticPath::Producer : public CamThread {
public:
    explicit Producer(SyntheticPath* path) : m_Path(path) {}
    ~Producer() override { requestExitAndWait(); }

    // Sleeps until a virtual monotonic time; false when an exit was asked meanwhile.
    bool sleepUntil(int64_t due_ns) {
        // The wait is measured in virtual time, so board_host_ns converts it before it is added to
        // a steady_clock deadline. A time already past returns without sleeping, and still reports
        // a pending exit.
        int64_t wait = due_ns - board_mono_ns();
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (wait <= 0) return !exitPending();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(board_host_ns(wait));
        m_Cond.wait_until(lock, deadline, [&] { return exitPending(); });
        return !exitPending();
    }

protected:
    bool threadLoop() override { return m_Path->produceOnce(*this); }
    // The thread may be asleep in sleepUntil on m_Cond or in takeFree on m_BufCond, so both are
    // notified, each under the mutex its waiter uses so that the wake-up is not lost. The caller
    // must hold neither mutex.
    void onExitRequested() override {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Cond.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_Path->m_BufMutex);
        m_Path->m_BufCond.notify_all();
    }

private:
    SyntheticPath* m_Path;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

// ---- Path

SyntheticPath::SyntheticPath(std::shared_ptr<SceneClock> clock, int camera, bool metadata)
    : m_Clock(std::move(clock)), m_Camera(camera), m_Metadata(metadata) {}

SyntheticPath::~SyntheticPath() { stop(); }

bool SyntheticPath::prepare(const frm_info_t& frmFmt, unsigned int numBuffers,
                            std::shared_ptr<CameraBufferAllocator> allocator, bool, unsigned int) {
    // Checks the format, then builds coder and buffers in locals and stores them only when
    // everything has succeeded, so a failed call keeps the previous preparation. It may be
    // repeated while the path is stopped. The last two parameters are ignored.
    std::lock_guard<std::mutex> lock(m_StateMutex);
    if (m_Producer) {
        HAL_LOGE("path: prepare while streaming");
        return false;
    }
    unsigned int w = frmFmt.frmSize.width, h = frmFmt.frmSize.height;
    const bool compressed = UsbStreamCoder::Compressed(frmFmt.frmFmt);
    bool formatOk = frmFmt.frmFmt == HAL_FRMAE_FMT_NV12 || frmFmt.frmFmt == HAL_FRMAE_FMT_YUYV || compressed;
    // Width and height must be even because NV12 and YUYV share chroma samples between
    // neighbouring pixels. The limits also bound the size products computed later.
    if (!formatOk || w < 32 || h < 18 || (w & 1) || (h & 1) || w > 4096 || h > 4096) {
        HAL_LOGE("path: format %d %ux%u not supported", frmFmt.frmFmt, w, h);
        return false;
    }
    if (numBuffers == 0 || camhal_host_take_fault(CAMHAL_FAIL_PREPARE)) return false;
    if (!allocator) {
        if (!m_OwnAllocator) m_OwnAllocator = std::make_shared<IonCameraBufferAllocator>();
        allocator = m_OwnAllocator;
    }
    std::unique_ptr<UsbStreamCoder> coder;
    if (compressed) {
        coder = std::make_unique<UsbStreamCoder>();
        if (!coder->Open(frmFmt.frmFmt, int(w), int(h), frmFmt.fps)) return false;
    }
    std::list<std::shared_ptr<BufferBase>> fresh;
    std::weak_ptr<ICameraBufferOwener> owner;
    // Without a shared_ptr owning the path the owner stays empty, and the buffers have nobody to
    // return to.
    if (std::shared_ptr<PathBase> self = weak_from_this().lock())
        owner = std::static_pointer_cast<ICameraBufferOwener>(self);
    for (unsigned int i = 0; i < numBuffers; ++i) {
        std::shared_ptr<BufferBase> b = allocator->alloc(frmFmt, owner);
        if (!b) {
            HAL_LOGE("path: buffer %u of %u not allocated", i, numBuffers);
            return false;
        }
        b->setIndex(i);
        fresh.push_back(b);
    }
    {
        std::lock_guard<std::mutex> buffers(m_BufMutex);
        m_Free = fresh;
        m_All = fresh;
    }
    m_Fmt = frmFmt;
    m_Coder = std::move(coder);
    // Only compressed formats need a separate NV12 picture: 640x480 takes 460800 bytes. For the
    // others the scene is rendered straight into the buffer and this stays empty.
    m_Scene.assign(compressed ? size_t(w) * h * 3 / 2 : 0, 0);
    // The clock is shared, so the first path prepared with a frame rate sets it and later ones
    // leave it alone; setFps overrides it at any time.
    if (!m_Clock->rateSet() && frmFmt.fps > 0) m_Clock->setRate(1, static_cast<int>(frmFmt.fps));
    m_Prepared = true;
    return true;
}

void SyntheticPath::addBufferNotifier(NewCameraBufferReadyNotifier* notifier) {
    if (!notifier) return;
    // The same mutex is held during delivery, so adding or removing waits for a running round. A
    // notifier must not call either from its own bufferReady.
    std::lock_guard<std::mutex> lock(m_NotifierMutex);
    if (std::find(m_Notifiers.begin(), m_Notifiers.end(), notifier) == m_Notifiers.end())
        m_Notifiers.push_back(notifier);
}

bool SyntheticPath::removeBufferNotifer(NewCameraBufferReadyNotifier* notifier) {
    std::lock_guard<std::mutex> lock(m_NotifierMutex);
    size_t before = m_Notifiers.size();
    m_Notifiers.remove(notifier);
    return m_Notifiers.size() != before;
}

void SyntheticPath::releaseBuffers() {
    std::lock_guard<std::mutex> lock(m_StateMutex);
    if (m_Producer) return;   // the buffers of a running path stay
    // Buffers still held by receivers are no longer listed in m_All after this, so
    // releaseBufToOwener ignores them when they come back.
    std::lock_guard<std::mutex> buffers(m_BufMutex);
    m_Free.clear();
    m_All.clear();
    m_Prepared = false;
}

bool SyntheticPath::start() {
    std::lock_guard<std::mutex> lock(m_StateMutex);
    if (m_Producer) return true;
    if (!m_Prepared || camhal_host_take_fault(CAMHAL_FAIL_START)) return false;
    {
        std::lock_guard<std::mutex> buffers(m_BufMutex);
        // Must be cleared before the thread runs: with the flag left over from the last stop,
        // takeFree would return null and produceOnce would end at once.
        m_Stopping = false;
    }
    auto producer = std::make_unique<Producer>(this);
    // On failure m_Producer stays empty, so the path still counts as stopped and start can be
    // tried again.
    if (producer->run(m_Metadata ? "CamIspPath" : "CamPath") != 0) return false;
    m_Producer = std::move(producer);
    return true;
}

void SyntheticPath::stop() {
    std::unique_ptr<Producer> producer;
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        if (m_Producer && m_Producer->onThread()) {
            // Asked from a delivery on the path's own thread: it ends after this frame, and
            // its object stays until a stop from elsewhere joins it.
            m_Producer->requestExit();
            return;
        }
        // The producer is moved out under the lock but joined after it is released. A delivery on
        // the producer's thread may call start or stop meanwhile, and would block the join if
        // m_StateMutex were still held.
        producer = std::move(m_Producer);
    }
    if (!producer) return;
    {
        std::lock_guard<std::mutex> buffers(m_BufMutex);
        m_Stopping = true;
        m_BufCond.notify_all();
    }
    producer->requestExitAndWait();
}

int SyntheticPath::setFps(unsigned int fps) {
    if (fps == 0) return -1;
    // Changes the rate for all paths that share this clock, not just this one.
    m_Clock->setRate(1, static_cast<int>(fps));
    return 0;
}

void SyntheticPath::releaseBufToOwener(std::weak_ptr<BufferBase> buffer) {
    std::shared_ptr<BufferBase> buf = buffer.lock();
    if (!buf) return;
    std::lock_guard<std::mutex> lock(m_BufMutex);
    // A buffer from an earlier prepare is not in m_All and is ignored; one already free is not
    // listed twice, which would give it to two frames.
    if (std::find(m_All.begin(), m_All.end(), buf) == m_All.end()) return;
    if (std::find(m_Free.begin(), m_Free.end(), buf) == m_Free.end()) m_Free.push_back(buf);
    // Wakes a producer that waits in takeFree for a buffer, as it does in fast mode.
    m_BufCond.notify_all();
}

std::shared_ptr<BufferBase> SyntheticPath::takeFree(const CamThread& thread, bool wait,
                                                    bool* stopping) {
    std::unique_lock<std::mutex> lock(m_BufMutex);
    if (wait)
        m_BufCond.wait(lock, [&] { return !m_Free.empty() || m_Stopping || thread.exitPending(); });
    *stopping = m_Stopping || thread.exitPending();
    // A stop wins even when a buffer is free. The caller tells a stop from a mere shortage by
    // *stopping.
    if (m_Free.empty() || *stopping) return nullptr;
    std::shared_ptr<BufferBase> b = m_Free.front();
    m_Free.pop_front();
    return b;
}

// The front camera shows the road while the host's road scenario is on.
void SyntheticPath::renderNv12(uint8_t* nv12, int w, int h, uint32_t index) {
    // Falls back to the ordinary scene when this is another camera or the host has no road for
    // this index.
    SceneRoad road;
    if (m_Camera == kFrontCamera && camhal_host_road_at(index, &road))
        synthetic_render_road_nv12(nv12, w, h, index, road);
    else
        synthetic_render_nv12(nv12, w, h, index, m_Camera);
}

void SyntheticPath::fill(BufferBase& buf, uint32_t index, const struct timeval& wall) {
    // Renders the frame, then sets size, time and metadata. The data size is the number of bytes
    // really used: for 640x480 that is 614400 in YUYV and 460800 in NV12, while a compressed frame
    // has whatever size Encode returns.
    auto* p = static_cast<uint8_t*>(buf.getVirtAddr());
    int w = static_cast<int>(buf.getWidth()), h = static_cast<int>(buf.getHeight());
    size_t size;
    if (m_Coder) {
        renderNv12(m_Scene.data(), w, h, index);
        size = m_Coder->Encode(m_Scene.data(), p, buf.getCapacity());
    } else if (m_Fmt.frmFmt == HAL_FRMAE_FMT_YUYV) {
        synthetic_render_yuyv(p, w, h, index, m_Camera);
        size = static_cast<size_t>(w) * h * 2;
    } else {
        renderNv12(p, w, h, index);
        size = static_cast<size_t>(w) * h * 3 / 2;
    }
    buf.setDataSize(size);
    buf.setTimestamp(&wall);
    auto* own = dynamic_cast<IonCameraBuffer*>(&buf);
    if (!m_Metadata || !own) {
        // Buffers are reused, so the pointer is cleared explicitly rather than left from an
        // earlier use.
        buf.setMetaData(nullptr);
        return;
    }
    camhal_scene_row row = camhal_host_scene_at(index);
    HAL_Buffer_MetaData* m = own->ownMetaData();
    v4l2_buffer_metadata_s* drv = m->metedata_drv;
    // Clears what the previous frame left in a reused buffer; the fields not set below, such as
    // the rest of the lens shading tables, read as zero.
    memset(drv, 0, sizeof *drv);
    drv->frame_t.vs_t = wall;
    cifisp_isp_metadata& isp = drv->isp;
    // Bits 3, 4, 5 and 7 give 0xB8, which turns on LSC, AWB, FLT and CCM in the numbering of
    // cam_metadata.h.
    isp.other_cfg.module_ens = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7);
    isp.other_cfg.lsc_config.r_data_tbl[0] = 1024;
    isp.other_cfg.lsc_config.gr_data_tbl[0] = 1025;
    isp.other_cfg.lsc_config.gb_data_tbl[0] = 1026;
    isp.other_cfg.lsc_config.b_data_tbl[0] = 1027;
    isp.other_cfg.flt_config.grn_stage1 = 4;
    // Positional, so it depends on the field order of cifisp_awb_meas_config: max_y, min_y,
    // max_csum, min_c, then the Cr and Cb references.
    isp.meas_cfg.awb_meas_config = {230, 16, 250, 20, 128, 128};
    isp.meas_stat.awb.awb_mean[0].cnt = 1000;
    // The cells rise by one from the row's mean: a MeanLuma of 100 gives 100 to 124. Up to 231 the
    // last cell still fits in a uint8_t.
    for (int i = 0; i < 25; ++i) isp.meas_stat.ae.exp_mean[i] = static_cast<uint8_t>(row.MeanLuma + i);

    // The record holds the pointer to the driver record just filled, so it is saved across the
    // memset and put back.
    v4l2_buffer_metadata_s* keep = m->metedata_drv;
    memset(m, 0, sizeof *m);
    m->metedata_drv = keep;
    m->timStamp = wall;
    m->exp_time = row.exp_time;
    m->exp_gain = row.exp_gain;
    m->MeanLuma = row.MeanLuma;
    m->DON_Fac = row.DON_Fac;
    m->awb.wb_gain.gain_red = 1.5f;
    m->awb.wb_gain.gain_green_r = 1.0f;
    m->awb.wb_gain.gain_blue = 1.8f;
    m->awb.wb_gain.gain_green_b = 1.0f;
    m->awb.DoorType = 1;
    snprintf(m->awb.IllName, sizeof m->awb.IllName, "%s", "D65");
    m->flt.denoise_level = 2;
    m->flt.sharp_level = 3;
    m->wdr.wdr_gain_max_value = 4;
    // The other six coefficients stay zero, so read as a 3x3 matrix this is the identity.
    m->ctk.coeff0 = m->ctk.coeff4 = m->ctk.coeff8 = 1.0f;
    m->dsp_3DNR.luma_sp_nr_en = 1;
    m->dsp_3DNR.luma_sp_nr_level = 2;
    m->dsp_3DNR.luma_te_nr_en = 1;
    m->dsp_3DNR.luma_te_nr_level = 3;
    m->dsp_3DNR.chrm_sp_nr_en = 1;
    m->dsp_3DNR.chrm_sp_nr_level = 2;
    m->dsp_3DNR.chrm_te_nr_en = 1;
    m->dsp_3DNR.chrm_te_nr_level = 3;
    m->dsp_3DNR.shp_en = 1;
    m->dsp_3DNR.shp_level = 4;
    // A factor of exactly 20 still counts as night; only values above it clear the flag.
    m->dsp_3DNR.ex.night_flag = row.DON_Fac > 20.0f ? 0 : 1;
}

bool SyntheticPath::produceOnce(Producer& producer) {
    // Makes one frame per call, and returns false only when the thread is to end. Fast mode is
    // read anew each time, so it can change between frames. m_LastIndex is used only here, on the
    // producer's thread, and needs no lock.
    const bool fast = camhal_host_fast();
    std::shared_ptr<BufferBase> buf;
    uint32_t index;
    struct timeval wall;
    bool stopping = false;
    if (fast) {
        if (m_Camera == kCamhalCifCamera && !camhal_host_cif_signal()) {
            // No signal: nothing to deliver, at the pace of the frame clock.
            m_LastIndex = m_Clock->nextIndex(board_mono_ns(), m_LastIndex);
            return producer.sleepUntil(m_Clock->dueNs(static_cast<uint32_t>(m_LastIndex)));
        }
        // Waits for receivers to return a buffer instead of dropping the frame, so null here means
        // a stop.
        buf = takeFree(producer, true, &stopping);
        if (!buf) return false;
        index = static_cast<uint32_t>(m_LastIndex + 1);
        // Fast frames do not follow real time, so the time stamp is computed from the index rather
        // than read from the clock.
        wall = m_Clock->wallOf(index);
    } else {
        index = m_Clock->nextIndex(board_mono_ns(), m_LastIndex);
        if (!producer.sleepUntil(m_Clock->dueNs(index))) return false;
        if (m_Camera == kCamhalCifCamera && !camhal_host_cif_signal()) {
            // Recording the tick keeps a spell without signal from being counted as dropped frames
            // when the signal returns.
            m_LastIndex = index;
            return true;
        }
        // The sensor went on while this thread came late: its frames in between are lost.
        if (m_LastIndex >= 0 && index > m_LastIndex + 1) m_Dropped += static_cast<unsigned int>(index - m_LastIndex - 1);
        buf = takeFree(producer, false, &stopping);
        if (!buf) {
            if (stopping) return false;
            // The index is used up although nothing is delivered, so receivers see a gap. With
            // m_LastIndex at 10 and 14 as the next index, the check above has already added 3
            // drops for 11 to 13, and this one makes 4.
            m_LastIndex = index;
            ++m_Dropped;
            return true;
        }
        board_gettimeofday(&wall);
    }
    m_LastIndex = index;
    fill(*buf, index, wall);
    // The path's own count keeps the buffer in use until the whole round is over, even if the
    // first receiver finishes with it before the next one is called.
    buf->incUsedCnt();
    {
        std::lock_guard<std::mutex> lock(m_NotifierMutex);
        for (NewCameraBufferReadyNotifier* n : m_Notifiers) n->bufferReady(buf, 0);
    }
    ++m_Delivered;
    buf->decUsedCnt();
    return true;
}
