/*
 * Turns each frame of a camera graph into one call of h264_encode_process. processFrame gathers
 * the frame's addresses, byte size and time, lets preconfigure write the denoise and sharpness
 * settings into the encode handler's own configuration, and then hands the frame over, so the
 * settings are in place before the frame they came from. The mark for a first valid frame, the
 * pixel format and the last denoise value live on between frames.
 */
#include "camera/units/nv12_encode.h"

#include "board/clock.h"
#include "camera/frame_sink.h"
#include "camera/units/unit_name.h"
#include "camera/units/dpp_buffer.h"
#include "camera/vpu/vpu_decode.h"
#include "media/encode_handler/encode_handler.h"
#include "media/encoder/base_encoder.h"
#include "mpp/mpp_enc_cfg.h"

#include <cstdio>

namespace {
// At or below this day/night factor the camera sees night, and the encoder denoises.
constexpr float kNightFactor = 20.0f;
}  // namespace

NV12_Encode::NV12_Encode(Video* v) : StreamPUBase("NV12_Encode", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_Encode", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_Encode::~NV12_Encode() { stop(); }

void NV12_Encode::preconfigure(BufferBase& in, Dpp_Buffer* dpp) {
    MppEncPrepCfg& cfg = video->encode_handler->get_mpp_enc_prepcfg();
    const HAL_Buffer_MetaData* meta = in.getMetaData();
    // Without metadata the frame counts as day. The limit itself is night: a factor of 20.0 gives
    // 1, 20.5 gives 0.
    const int denoise = meta && meta->DON_Fac <= kNightFactor ? 1 : 0;
    cfg.denoise = denoise;
    // The change bit is raised only on a switch between day and night, and is OR-ed in so that
    // bits already set stay.
    if (denoise != enc_denoise) {
        cfg.change |= MPP_ENC_PREP_CFG_CHANGE_DENOISE;
        enc_denoise = denoise;
    }
    cfg.rotation = 0;
    if (enc_rotation) {
        cfg.change |= MPP_ENC_PREP_CFG_CHANGE_ROTATION;
        enc_rotation = 0;
    }
    if (dpp && dpp->get_nr_valid()) {
        dpp_sharpness s;
        dpp->getSharpness(s);
        cfg.change |= MPP_ENC_PREP_CFG_CHANGE_SHARPEN;
        cfg.sharpen.enable_y = static_cast<int32_t>(s.src_shp_l);
        cfg.sharpen.enable_uv = static_cast<int32_t>(s.src_shp_c);
        cfg.sharpen.coef[0] = static_cast<int32_t>(s.src_shp_w0);
        cfg.sharpen.coef[1] = static_cast<int32_t>(s.src_shp_w1);
        cfg.sharpen.coef[2] = static_cast<int32_t>(s.src_shp_w2);
        cfg.sharpen.coef[3] = static_cast<int32_t>(s.src_shp_w3);
        cfg.sharpen.coef[4] = static_cast<int32_t>(s.src_shp_w4);
        cfg.sharpen.div = static_cast<int32_t>(s.src_shp_div);
        cfg.sharpen.threshold = static_cast<int32_t>(s.src_shp_thr);
    }
}

bool NV12_Encode::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) {
    if (!video->pthread_run || !video->save_en) return true;
    void* virt = nullptr;
    int fd = -1;
    void* handle = nullptr;
    unsigned int size = 0;
    if (in) {
        virt = in->getVirtAddr();
        fd = in->getFd();
        handle = in->getHandle();
        const int w = static_cast<int>(in->getWidth()), h = static_cast<int>(in->getHeight());
        if (vpu_decode* dec = video->jpeg_dec.decode) {
            // A decoded picture of size 0 has nothing to read, so its addresses are dropped. Once
            // an earlier frame was valid the recorder is still called, with a null address,
            // descriptor -1 and size 0.
            if (in->getDataSize() == 0) {
                printf("Debug: NV12_Encode inBuf datasize get 0\n");
                virt = nullptr;
                fd = -1;
                handle = nullptr;
            } else {
                input_fmt = ConvertToPixFmt(dec->fmt);
                size = static_cast<unsigned int>(BaseEncoder::CalPixelSize(w, h, input_fmt));
                got_valid_input = true;
            }
        } else {
            got_valid_input = true;
            // NV12 takes one and a half bytes per pixel: 1920 x 1080 gives 3110400.
            size = static_cast<unsigned int>(w) * static_cast<unsigned int>(h) * 3 / 2;
        }
    }
    auto* dpp = in ? dynamic_cast<Dpp_Buffer*>(in.get()) : nullptr;
    struct timeval time;
    if (dpp)
        time = dpp->getTimestamp();
    else
        board_gettimeofday(&time);
    if (in) {
        // The recorder stays while this mark is up: the camera's teardown waits for it.
        video->mp4_encoding = true;
        // Tested again with the mark up, since the camera may have begun to end after the test at
        // the top.
        if (video->pthread_run && video->encode_handler) preconfigure(*in, dpp);
        video->mp4_encoding = false;
    }
    if (!got_valid_input) return false;
    if (video->save_en && video->pthread_run &&
        h264_encode_process(video, virt, fd, handle, size, time, input_fmt) != 0) {
        video_record_signal(video);
        return false;
    }
    return true;
}
