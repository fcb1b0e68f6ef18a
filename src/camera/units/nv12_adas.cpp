/*
 * Sends a frame two ways: wrapped without a copy to the library for collision and object results,
 * and scaled down to a small picture for the lane finder. The worker pass is replaced, so results
 * go to adas_process and nothing is handed to units below. The single lane buffer sits in a shared
 * slot whose flag passes it back and forth: copyLaneImage claims it, and the release callback
 * frees it, on whichever thread drops the image.
 */
#include "camera/units/nv12_adas.h"

#include "camera/driver_assistance_hooks.h"
#include "camera/video_record.h"
#include "dpp/WrapBuffer.h"
#include "framework/settings/SysParam.h"
#include "camera/ion/video_ion_alloc.h"
#include "rga/rga.h"

#include <cstdio>
#include <cstring>

constexpr int kLaneWidth = 400;
constexpr int kLaneHeight = 240;

// The lane finder's buffer (ldw_input) and the hand-over flag (curr_ldw): it points at the
// buffer while the lane finder holds the copy and is null while the buffer is free.
struct NV12_ADAS_LaneSlot {
    NV12_ADAS_LaneSlot() = default;
    ~NV12_ADAS_LaneSlot() { video_ion_free(&ldw_input); }
    NV12_ADAS_LaneSlot(const NV12_ADAS_LaneSlot&) = delete;
    NV12_ADAS_LaneSlot& operator=(const NV12_ADAS_LaneSlot&) = delete;

    video_ion ldw_input = VIDEO_ION_INIT;
    std::atomic<video_ion*> curr_ldw{nullptr};
};

namespace {

void* g_EventCallback = nullptr;

// Gives back the use count that DppProcess::bufferReady took for the library.
void video_fcw_packet_release(void* data) {
    if (data) static_cast<BufferBase*>(data)->decUsedCnt();
}

// The lane finder let go of its copy: the slot is free, and the copy's hold on it ends.
void video_ldw_packet_release(void* data) {
    auto* slot = static_cast<std::shared_ptr<NV12_ADAS_LaneSlot>*>(data);
    if (!slot) return;
    (*slot)->curr_ldw.store(nullptr);
    // Must come after the flag is cleared: this may be the last hold on the slot, and deleting it
    // then frees the buffer and the flag with it.
    delete slot;
}

}  // namespace

int ADAS_RegEventCallback(void* callback) {
    g_EventCallback = callback;
    return 0;
}

NV12_ADAS::NV12_ADAS(Video* video)
    : DppProcess(video, "NV12_ADAS", kFrontCollisionWarning, false),
      m_Lane(std::make_shared<NV12_ADAS_LaneSlot>()) {
    const SysNandParam* nand = getNandConfig();
    printf("%s:%d enter\n", "NV12_ADAS", __LINE__);
    rga_fd = rk_rga_open();
    if (rga_fd < 0) printf("%s open rga device failed!\n", "NV12_ADAS");
    if (video_ion_alloc(&m_Lane->ldw_input, kLaneWidth, kLaneHeight) != 0)
        printf("%s ADAS LDW ion alloc fail!\n", "NV12_ADAS");
    // Off only when both settings are 1; with adasFcws 1 and adasFvdw 0 it stays on. The lane copy
    // below goes by its own setting and is on at 0 alone.
    odt_enable = !(nand->adasFcws == 1 && nand->adasFvdw == 1);
    adas_enable = nand->adasLdws == 0;
    m_pAdas = adas_create();
    if (!m_pAdas) printf("%s: %d: Create m_pAdas() Error\n", "NV12_ADAS", __LINE__);
    if (mVideo) mVideo->adas_init_ok = true;
    printf("%s:%d exit\n", "NV12_ADAS", __LINE__);
}

NV12_ADAS::~NV12_ADAS() {
    printf("%s:%d enter\n", "~NV12_ADAS", __LINE__);
    // Ends the worker before anything it uses goes: processFrame works with m_pAdas and output,
    // which belong to this class.
    stopWorker();
    if (mVideo) mVideo->adas_init_ok = false;
    // Drops only the unit's hold. If the lane finder still has the picture, the slot and its
    // buffer live on until the release callback deletes the last hold.
    m_Lane.reset();
    if (rga_fd >= 0) rk_rga_close(rga_fd);
    rga_fd = -1;
    adas_destroy(m_pAdas);
    m_pAdas = nullptr;
    printf("%s:%d exit\n", "~NV12_ADAS", __LINE__);
}

int NV12_ADAS::dppPacketProcess(std::shared_ptr<BufferBase>& inBuf) {
    const unsigned int w = inBuf->getWidth(), h = inBuf->getHeight();
    auto wrap = std::make_shared<rockchip::dpp::WrapBuffer>(
        inBuf->getVirtAddr(), inBuf->getPhyAddr(), inBuf->getFd(), static_cast<size_t>(w) * h * 3 / 2,
        inBuf.get(), video_fcw_packet_release);
    DppPacket packet;
    if (dpp_packet_init(&packet, static_cast<int>(w), static_cast<int>(h)) != 0) {
        printf("dpp_packet_init failed.\n");
        wrap->ClearReleaseCallback();
        return -1;
    }
    dpp_packet_set_input_buffer(&packet, wrap);
    dpp_packet_set_adas_mode(&packet, 0);
    dpp_packet_set_ldw_enabled(&packet, false);
    dpp_packet_set_odt_enabled(&packet, odt_enable);
    if (mDppCore->put_packet(&packet, true) != 0) {
        printf("put_packet failed.\n");
        // The caller gives the count back: the wrapper must not do it a second time.
        wrap->ClearReleaseCallback();
        return -1;
    }
    // The frame already counts as taken, so a lane copy that is skipped or fails does not change
    // the result.
    copyLaneImage(*inBuf);
    return 0;
}

void NV12_ADAS::copyLaneImage(BufferBase& frame) {
    // A scaler that did not open or a buffer that was not allocated turns off just the lane
    // picture; the library still gets its frames.
    if (!adas_enable || rga_fd < 0 || !m_Lane->ldw_input.buffer) return;
    video_ion* ldw_input = &m_Lane->ldw_input;
    video_ion* expected = nullptr;
    // Tests and claims the buffer in one step, before the scaler writes to it, so a picture the
    // lane finder is still reading is not overwritten. While it is held, frames are skipped for
    // the lane finder instead of queued; the first frame after the release is the next one copied.
    if (!m_Lane->curr_ldw.compare_exchange_strong(expected, ldw_input)) return;   // still held
    const int w = static_cast<int>(frame.getWidth()), h = static_cast<int>(frame.getHeight());
    if (rk_rga_ionfd_to_ionfd_scal(rga_fd, frame.getFd(), w, h, RK_FORMAT_YCbCr_420_SP, ldw_input->fd,
                                   ldw_input->width, ldw_input->height, RK_FORMAT_YCbCr_420_SP, 0, 0,
                                   ldw_input->width, ldw_input->height, w, h) != 0) {
        // A failed scale leaves no picture worth offering.
        printf("%s ADAS LDW rga scale fail!\n", "NV12_ADAS");
        // Without this the flag would stay set with no image to clear it, and no later frame could
        // claim the buffer.
        m_Lane->curr_ldw.store(nullptr);
        return;
    }
    // The callback takes a bare void*, so the hold is a shared_ptr on the heap, which
    // video_ldw_packet_release deletes. The wrapped size is 400 x 240 x 3 / 2 = 144000 bytes.
    auto* hold = new std::shared_ptr<NV12_ADAS_LaneSlot>(m_Lane);
    auto image = std::make_shared<rockchip::dpp::WrapBuffer>(
        ldw_input->buffer, ldw_input->phys, ldw_input->fd,
        static_cast<size_t>(kLaneWidth) * kLaneHeight * 3 / 2, hold, video_ldw_packet_release);
    // Moved, so this function keeps no reference that could delay the release.
    lane_copy_image(std::move(image));
}

bool NV12_ADAS::processFrame() {
    DppFrame* frame = nullptr;
    int ret = getFrame(&frame);
    // A time-out keeps the worker going; another failure, such as that of a stopped library, ends
    // it.
    if (ret != kSuccess) return ret == kErrorTimeout;
    if (dpp_frame_get_type(frame) == kFrontCollisionWarning) {
        if (const adas_output* result = dpp_frame_get_adas_output(frame)) {
            // adas_process works on the member copy, not on memory reached through the frame,
            // which is given up below.
            memcpy(&output, result, sizeof output);
            adas_process(m_pAdas, &output);
        }
    }
    ++mFramesProcessed;
    dpp_frame_deinit(frame);
    return true;
}
