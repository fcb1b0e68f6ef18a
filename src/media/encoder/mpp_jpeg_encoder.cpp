// Encodes single pictures to JPEG through an MPP context, one blocking call per picture.
// InitConfig creates the context, fixes the picture size, format and quantiser, and must succeed
// before Encode. Encode imports or copies the source into a coder buffer, passes a task through
// the input and output ports, then resets the coder for the next picture. The heap record venc_
// carries the context and picture size between the two, while buffers, frame and packet live for
// one call.
#define MODULE_TAG "mpp_jpeg_encoder"

#include "media/encoder/mpp_jpeg_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

MPPJpegEncoder::MPPJpegEncoder() { std::snprintf(codec_name_, sizeof(codec_name_), "mjpeg_mpp"); }

// The record comes from calloc, hence free. The context goes first, since its handle is stored in
// that record.
MPPJpegEncoder::~MPPJpegEncoder() {
    if (venc_) {
        if (venc_->mpp_ctx) mpp_destroy(venc_->mpp_ctx);
        std::free(venc_);
    }
}

int MPPJpegEncoder::InitConfig(MediaConfig& cfg) {
    const JpegEncConfig& j = cfg.jpeg_config;
    if (!venc_) {
        // The zeroed record makes mpp_ctx null, which the configured-twice test below relies on at
        // the first call. Running out of memory ends the process instead of returning -1.
        venc_ = static_cast<vpu_encode*>(std::calloc(1, sizeof(vpu_encode)));
        if (!venc_) {
            std::printf("no memory! %s : %d\n", __FUNCTION__, __LINE__);
            std::abort();
        }
        venc_->jpeg_enc_out = VIDEO_ION_INIT;
    }
    venc_->width = j.width;
    venc_->height = j.height;
    // The context outlives a failure in the later steps, so after one of those this object cannot
    // be configured again.
    if (venc_->mpp_ctx) {
        mpp_err("encoder configured twice\n");
        return -1;
    }
    if (mpp_create(&venc_->mpp_ctx, &venc_->mpi) != MPP_OK) {
        mpp_err("mpp_create failed\n");
        return -1;
    }
    if (mpp_init(venc_->mpp_ctx, MPP_CTX_ENC, MPP_VIDEO_CodingMJPEG) != MPP_OK) {
        mpp_err("mpp_init failed\n");
        return -1;
    }
    // Keeps values outside 0 to PIX_FMT_NB - 1 away from the cast and conversion below.
    if (j.fmt < 0 || j.fmt >= PIX_FMT_NB) {
        mpp_err("mpi control enc set cfg failed\n");
        return -1;
    }
    MppEncPrepCfg prep = {};
    prep.change = MPP_ENC_PREP_CFG_CHANGE_INPUT | MPP_ENC_PREP_CFG_CHANGE_FORMAT;
    prep.width = j.width;
    prep.height = j.height;
    // Encode gives each frame these same strides, so a change here has to be made there too.
    prep.hor_stride = j.width;
    prep.ver_stride = j.height;
    prep.format = ConvertToMppPixFmt(PixelFormat(j.fmt));
    if (venc_->mpi->control(venc_->mpp_ctx, MPP_ENC_SET_PREP_CFG, &prep) != MPP_OK) {
        mpp_err("mpi control enc set cfg failed\n");
        return -1;
    }
    MppEncCodecCfg codec = {};
    codec.coding = MPP_VIDEO_CodingMJPEG;
    // Only the quantiser is marked as changed, so the coder keeps its own values for the other
    // JPEG settings.
    codec.jpeg.change = MPP_ENC_JPEG_CFG_CHANGE_QP;
    codec.jpeg.quant = j.qp;
    int ret = venc_->mpi->control(venc_->mpp_ctx, MPP_ENC_SET_CODEC_CFG, &codec);
    if (ret != MPP_OK) {
        mpp_err("mpi control enc set codec cfg failed ret %d\n", ret);
        return -1;
    }
    return BaseEncoder::InitConfig(cfg);
}

// Returns -1 at once when the encoder is not configured or a buffer is null, and -3 when the
// source has neither a descriptor nor an address. Later failures return the coder's code, or -1
// where it gave none.
int MPPJpegEncoder::Encode(Buffer* src, Buffer* dst) {
    if (!venc_ || !venc_->mpp_ctx || !src || !dst) return -1;
    const JpegEncConfig& j = config_.jpeg_config;
    MppApi* mpi = venc_->mpi;
    MppCtx ctx = venc_->mpp_ctx;
    const int in_size = CalPixelSize(venc_->width, venc_->height, PixelFormat(j.fmt));
    if (in_size == 0) return -1;

    // These handles start as null so that the clean-up after the loop releases just what was
    // obtained before a break.
    MppFrame frame = nullptr;
    MppPacket packet = nullptr;
    MppBuffer in_buf = nullptr, out_buf = nullptr;
    MppTask task = nullptr;
    int ret = MPP_OK;
    do {
        if ((ret = mpp_frame_init(&frame)) != MPP_OK) {
            mpp_err("mpp_frame_init failed\n");
            break;
        }
        mpp_frame_set_width(frame, uint32_t(venc_->width));
        mpp_frame_set_height(frame, uint32_t(venc_->height));
        mpp_frame_set_hor_stride(frame, uint32_t(venc_->width));
        mpp_frame_set_ver_stride(frame, uint32_t(venc_->height));
        mpp_frame_set_fmt(frame, ConvertToMppPixFmt(PixelFormat(j.fmt)));
        // Each picture is a complete stream of its own, so its frame is marked as the last one.
        // The reset after encoding then readies the coder for another picture.
        mpp_frame_set_eos(frame, 1);

        // A source with a descriptor is imported without copying the pixels. One with only an
        // address is copied into a coder buffer, after a check that it holds a whole picture.
        if (src->GetFd() > 0) {
            MppBufferInfo info = {};
            info.type = MPP_BUFFER_TYPE_ION;
            info.size = size_t(in_size);
            info.fd = src->GetFd();
            info.ptr = src->GetVirAddr();
            if ((ret = mpp_buffer_import(&in_buf, &info)) != MPP_OK) {
                mpp_err("import input picture buffer failed\n");
                break;
            }
        } else if (src->GetVirAddr()) {
            if (src->Size() < size_t(in_size)) {
                mpp_err("allocate input picture buffer failed\n");
                // ret still holds MPP_OK from the frame set-up, so it must be set here or the
                // failure would be returned as success.
                ret = -1;
                break;
            }
            if ((ret = mpp_buffer_get(nullptr, &in_buf, size_t(in_size))) != MPP_OK) {
                mpp_err("allocate input picture buffer failed\n");
                break;
            }
            std::memcpy(mpp_buffer_get_ptr(in_buf), src->GetVirAddr(), size_t(in_size));
        } else {
            ret = -3;
            break;
        }
        // With a descriptor the coder writes straight into dst, and dst->Size() is the room it is
        // given.
        if (dst->GetFd() > 0) {
            MppBufferInfo info = {};
            info.type = MPP_BUFFER_TYPE_ION;
            info.size = dst->Size();
            info.ptr = dst->GetVirAddr();
            info.fd = dst->GetFd();
            if ((ret = mpp_buffer_import(&out_buf, &info)) != MPP_OK) {
                mpp_err("import output stream buffer failed\n");
                break;
            }
        } else if ((ret = mpp_buffer_get(nullptr, &out_buf,
                                         size_t(venc_->width) * venc_->height)) != MPP_OK) {
            mpp_err("allocate output stream buffer failed\n");
            break;
        }
        mpp_frame_set_buffer(frame, in_buf);
        mpp_packet_init_with_buffer(&packet, out_buf);

        if ((ret = mpi->poll(ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK)) != MPP_OK) {
            mpp_err("mpp task input poll failed ret %d\n", ret);
            break;
        }
        ret = mpi->dequeue(ctx, MPP_PORT_INPUT, &task);
        if (ret != MPP_OK || !task) {
            mpp_err("mpp task input dequeue failed ret %d task %p\n", ret, task);
            ret = ret ? ret : -1;
            break;
        }
        mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, frame);
        mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, packet);
        if ((ret = mpi->enqueue(ctx, MPP_PORT_INPUT, task)) != MPP_OK) {
            mpp_err("mpp task input enqueue failed\n");
            break;
        }
        if ((ret = mpi->poll(ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK)) != MPP_OK) {
            mpp_err("mpp task output poll failed ret %d\n", ret);
            break;
        }
        // Forgets the input task, so the check below tests what the output port delivered.
        task = nullptr;
        ret = mpi->dequeue(ctx, MPP_PORT_OUTPUT, &task);
        if (ret != MPP_OK || !task) {
            mpp_err("mpp task output dequeue failed ret %d task %p\n", ret, task);
            ret = ret ? ret : -1;
            break;
        }
        // The coder is expected to hand back the very packet attached to the input task, which is
        // why the length can be read from packet.
        MppPacket out = nullptr;
        mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &out);
        mpp_assert(out == packet);
        if ((ret = mpi->enqueue(ctx, MPP_PORT_OUTPUT, task)) != MPP_OK) {
            mpp_err("mpp task output enqueue failed\n");
            break;
        }
        if (dst->GetFd() >= 0) dst->SetValidDataSize(int(mpp_packet_get_length(packet)));
        if (out && out != packet) mpp_packet_deinit(&out);
        // A failed reset is returned as an error even though the picture has already been encoded.
        if ((ret = mpi->reset(ctx)) != MPP_OK) {
            mpp_err("mpi->reset failed\n");
            break;
        }
    } while (false);
    // Reached on success and after any break. The packet's length was read inside the loop,
    // because the packet is gone after this.
    if (in_buf) mpp_buffer_put(in_buf);
    if (out_buf) mpp_buffer_put(out_buf);
    if (packet) mpp_packet_deinit(&packet);
    if (frame) mpp_frame_deinit(&frame);
    return ret;
}
