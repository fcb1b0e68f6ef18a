/*
 * Turns an input frame and its metadata into a library packet, and a library result into a filled
 * Dpp_Buffer. dppPacketProcess runs on the caller of bufferReady, doSomeThing on the worker; the
 * metadata crosses between them as a pointer into m_Snapshots, carried as the packet's private
 * data. The parameter store supplies the noise-reduction setting and receives the day or night
 * flag.
 */
#include "camera/units/nv12_3dnr.h"

#include "camera/units/dpp_buffer.h"
#include "camera/video_record.h"
#include "dpp/WrapBuffer.h"
#include "framework/parameter/parameter.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Rounds up to a multiple of 16: 1080 becomes 1088, 1920 stays. A 1920 x 1080 frame is thus
// wrapped as 3133440 bytes.
constexpr unsigned int align16(unsigned int v) { return (v + 15) & ~15u; }

// Gives back the use count that DppProcess::bufferReady took for the library.
void video_dpp_packet_release(void* data) {
    if (data) static_cast<BufferBase*>(data)->decUsedCnt();
}

}  // namespace

unsigned int nv12_3dnr_iso(float exp_gain) {
    double iso = static_cast<double>(exp_gain) * 50.0;
    // The negated test also catches NaN, which is not greater than 0, along with zero and negative
    // gains.
    if (!(iso > 0.0)) return 0;
    // Bounded before the cast, since converting a double beyond the unsigned range is undefined.
    // The cast truncates: 2.5 gives 125, while 1.3, slightly less when held in a float, gives 64.
    if (iso >= static_cast<double>(UINT_MAX)) return UINT_MAX;
    return static_cast<unsigned int>(iso);
}

NV12_3DNR::NV12_3DNR(Video* video) : DppProcess(video, "NV12_3DNR", kNoiseReduction, false) {}

// The worker calls this class's doSomeThing and reads m_Snapshots through the frame, so it must
// end before they go.
NV12_3DNR::~NV12_3DNR() { stopWorker(); }

int NV12_3DNR::dppPacketProcess(std::shared_ptr<BufferBase>& inBuf) {
    HAL_Buffer_MetaData* meta = inBuf->getMetaData();
    v4l2_buffer_metadata_s* drv = meta ? meta->metedata_drv : nullptr;
    if (!drv) {
        printf("NV12_3DNR: frame without ISP metadata refused.\n");
        return -1;
    }
    const unsigned int w = inBuf->getWidth(), h = inBuf->getHeight();
    auto wrap = std::make_shared<rockchip::dpp::WrapBuffer>(
        inBuf->getVirtAddr(), inBuf->getPhyAddr(), inBuf->getFd(),
        static_cast<size_t>(align16(w)) * align16(h) * 3 / 2, inBuf.get(), video_dpp_packet_release);
    DppPacket packet;
    if (dpp_packet_init(&packet, static_cast<int>(w), static_cast<int>(h)) != 0) {
        printf("dpp_packet_init_with_buf_info failed.\n");
        wrap->ClearReleaseCallback();
        return -1;
    }
    const int nr = parameter_get_video_3dnr();
    dpp_packet_set_input_buffer(&packet, wrap);
    dpp_packet_set_pts(&packet, drv->frame_t.vs_t);
    dpp_packet_set_idc_enabled(&packet, parameter_get_video_idc() != 0);
    dpp_packet_set_nr_enabled(&packet, nr != 0);
    dpp_packet_set_output_width(&packet, mVideo ? mVideo->output_width : static_cast<int>(w));
    dpp_packet_set_output_height(&packet, mVideo ? mVideo->output_height : static_cast<int>(h));
    dpp_packet_set_iso(&packet, nv12_3dnr_iso(meta->exp_gain));
    dpp_packet_set_uvnr_enabled(&packet, static_cast<uint8_t>(nr));
    dpp_packet_set_tnr_enabled(&packet, 0);
    dpp_packet_set_sharp_enabled(&packet, 1);
    dpp_packet_set_sharp_weight(&packet, 2);
    dpp_packet_set_med_filter_enabled(&packet, 0);
    dpp_packet_set_daytime(&packet, meta->DON_Fac > 20.0f ? 1 : 0);
    // Stored before the put, so a frame the library then refuses has still updated it. A DON_Fac
    // of exactly 20 counts as 0.
    parameter_set_video_daytime(dpp_packet_get_daytime(&packet) ? 1 : 0);
    // Slots are used in a ring: counter values 0 and 32 both give slot 0. The unsigned counter may
    // wrap, as its range is a multiple of 32.
    MetaSnapshot& snapshot = m_Snapshots[m_NextSnapshot++ % kSnapshots];
    snapshot.meta = *meta;
    snapshot.drv = *drv;
    snapshot.meta.metedata_drv = &snapshot.drv;
    dpp_packet_set_private_data(&packet, &snapshot.meta);
    if (mDppCore->put_packet(&packet, false) != 0) {
        printf("put_packet failed.\n");
        // The caller gives the count back: the wrapper must not do it a second time.
        wrap->ClearReleaseCallback();
        return -1;
    }
    return 0;
}

bool NV12_3DNR::doSomeThing(std::shared_ptr<BufferBase> outBuf, DppFrame* frame) {
    auto* out = dynamic_cast<Dpp_Buffer*>(outBuf.get());
    if (!out) return false;
    bool withNoise = dpp_frame_get_type(frame) == kNoiseReduction && parameter_get_video_3dnr() != 0;
    out->createFromFrame(frame, withNoise);
    // The unit's own count, which forwardResult gives back after the units below were told.
    out->incUsedCnt();
    return true;
}
