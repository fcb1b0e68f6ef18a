#include "camera/units/nv12_ts.h"

#include "board/clock.h"
#include "camera/phone_preview_encoder.h"
#include "camera/units/unit_name.h"
#include "camera/vpu/vpu_decode.h"
#include "camhal/cam_metadata.h"
#include "media/handler/scale_encode_ts_handler.h"

NV12_TS::NV12_TS(Video* v) : StreamPUBase("NV12_TS", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_TS", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_TS::~NV12_TS() { stop(); }

bool NV12_TS::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) {
    PhonePreviewEncoder* preview = video->prv_handler;
    ScaleEncodeTSHandler* live = video->ts_handler;
    const bool to_phone = preview && preview->m_Enable;
    // The live stream takes the same frames; it scales and encodes them only while a stream
    // flows, and otherwise returns at once.
    const bool to_live = live && live->Valid();
    if ((!to_phone && !to_live) || !video->pthread_run || !in) return true;
    struct timeval time;
    const HAL_Buffer_MetaData* meta = in->getMetaData();
    if (meta && meta->metedata_drv)
        time = meta->metedata_drv->frame_t.vs_t;
    else
        board_gettimeofday(&time);
    VideoConfig src{};
    src.fmt = PIX_FMT_NV12;
    src.width = static_cast<int32_t>(in->getWidth());
    src.height = static_cast<int32_t>(in->getHeight());
    int align = 1;
    if (vpu_decode* dec = video->jpeg_dec.decode) {
        src.fmt = ConvertToPixFmt(dec->fmt);
        align = 16;
    }
    if (to_phone) preview->Process(in->getFd(), src, time, align, align);
    if (to_live) live->Process(in->getFd(), src, time, align, align);
    return true;
}
