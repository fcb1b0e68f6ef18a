// Turns NV12 pictures into JPEG through an MPP encoder context, one task per picture.
// Initialisation creates the context, sets layout and quantiser and allocates the output ION
// buffer. Each encode wraps source and output in MPP buffers, ties them to a frame and a packet,
// submits both at the input port and waits at the output port for the task. The buffer handles and
// the frame last for one call, while the packet stays in the record until the next encode or the
// final release.
#define MODULE_TAG "vpu"

#include "camera/vpu/vpu_encode.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kDefaultQuant = 10;

MPP_RET configure(vpu_encode* e, int quant) {
    MppEncPrepCfg prep = {};
    prep.change = MPP_ENC_PREP_CFG_CHANGE_INPUT | MPP_ENC_PREP_CFG_CHANGE_FORMAT;
    prep.width = e->width;
    prep.height = e->height;
    // Strides equal to the picture size mean rows without padding: at 640x480 the interleaved
    // chroma must start 640 x 480 = 307200 bytes into the source.
    prep.hor_stride = e->width;
    prep.ver_stride = e->height;
    prep.format = MPP_FMT_YUV420SP;
    if (e->mpi->control(e->mpp_ctx, MPP_ENC_SET_PREP_CFG, &prep) != MPP_OK) {
        mpp_err("mpi control enc set cfg failed\n");
        return MPP_NOK;
    }
    MppEncCodecCfg codec = {};
    codec.coding = MPP_VIDEO_CodingMJPEG;
    // The change mask marks which jpeg fields are being set, so a further setting needs its flag
    // here too. quant is passed on unchecked; its range is the caller's duty.
    codec.jpeg.change = MPP_ENC_JPEG_CFG_CHANGE_QP;
    codec.jpeg.quant = quant;
    MPP_RET ret = e->mpi->control(e->mpp_ctx, MPP_ENC_SET_CODEC_CFG, &codec);
    if (ret != MPP_OK) {
        mpp_err("mpi control enc set codec cfg failed ret %d\n", ret);
        return MPP_NOK;
    }
    return MPP_OK;
}

// The buffers and frame of one encode, given back whatever way it ends.
struct EncodeResources {
    MppFrame frame = nullptr;
    MppBuffer in = nullptr;
    MppBuffer out = nullptr;
    // An early return can leave some handles null, hence the test before each release.
    ~EncodeResources() {
        if (in) mpp_buffer_put(in);
        if (out) mpp_buffer_put(out);
        if (frame) mpp_frame_deinit(&frame);
    }
};

// A descriptor of 1 or more wins, and srcbuf is then not looked at. Otherwise src_size bytes are
// copied into a fresh buffer, so srcbuf must be readable for that whole length.
MPP_RET take_input(EncodeResources& r, void* srcbuf, int src_fd, size_t src_size) {
    if (src_fd >= 1) {
        MppBufferInfo info = {};
        info.type = MPP_BUFFER_TYPE_ION;
        info.size = src_size;
        info.fd = src_fd;
        MPP_RET ret = mpp_buffer_import(&r.in, &info);
        if (ret != MPP_OK) mpp_err("import input picture buffer failed\n");
        return ret;
    }
    if (!srcbuf) return MPP_ERR_NULL_PTR;
    MPP_RET ret = mpp_buffer_get(nullptr, &r.in, src_size);
    if (ret != MPP_OK) {
        mpp_err("allocate input picture buffer failed\n");
        return ret;
    }
    std::memcpy(mpp_buffer_get_ptr(r.in), srcbuf, src_size);
    return MPP_OK;
}

MPP_RET take_output(EncodeResources& r, vpu_encode* e) {
    if (e->jpeg_enc_out.fd >= 1) {
        MppBufferInfo info = {};
        info.type = MPP_BUFFER_TYPE_ION;
        info.size = e->jpeg_enc_out.size;
        info.ptr = e->jpeg_enc_out.buffer;
        info.fd = e->jpeg_enc_out.fd;
        MPP_RET ret = mpp_buffer_import(&r.out, &info);
        if (ret != MPP_OK) mpp_err("import output stream buffer failed\n");
        return ret;
    }
    MPP_RET ret = mpp_buffer_get(nullptr, &r.out, size_t(e->width) * e->height);
    if (ret != MPP_OK) mpp_err("allocate output stream buffer failed\n");
    return ret;
}

// Hands the frame to the coder at the input port. *empty when the port gave no task.
MPP_RET submit(vpu_encode* e, MppFrame frame, bool* empty) {
    MPP_RET ret = e->mpi->poll(e->mpp_ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK);
    if (ret != MPP_OK) {
        mpp_err("mpp task input poll failed ret %d\n", ret);
        return ret;
    }
    MppTask task = nullptr;
    ret = e->mpi->dequeue(e->mpp_ctx, MPP_PORT_INPUT, &task);
    // Two cases end here: a failed dequeue returns its error and leaves *empty false, while MPP_OK
    // with a null task returns MPP_OK and sets *empty. The caller has to test both, since ret
    // alone would look like success.
    if (ret != MPP_OK || !task) {
        mpp_err("mpp task input dequeue failed ret %d task %p\n", ret, task);
        *empty = ret == MPP_OK;
        return ret;
    }
    // Frame and packet travel on the same task, which is how the coder learns where to put the
    // JPEG data and how collect can compare the packet it gets back.
    mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, frame);
    mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, e->packet);
    ret = e->mpi->enqueue(e->mpp_ctx, MPP_PORT_INPUT, task);
    if (ret != MPP_OK) mpp_err("mpp task input enqueue failed\n");
    return ret;
}

// Takes the finished task back from the output port.
MPP_RET collect(vpu_encode* e, bool* empty) {
    MPP_RET ret = e->mpi->poll(e->mpp_ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK);
    if (ret != MPP_OK) {
        mpp_err("mpp task output poll failed ret %d\n", ret);
        return ret;
    }
    MppTask task = nullptr;
    ret = e->mpi->dequeue(e->mpp_ctx, MPP_PORT_OUTPUT, &task);
    if (ret != MPP_OK || !task) {
        mpp_err("mpp task output dequeue failed ret %d task %p\n", ret, task);
        *empty = ret == MPP_OK;
        return ret;
    }
    MppPacket packet_out = nullptr;
    mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &packet_out);
    // A foreign packet is only logged; the task still goes back to its port and the encode carries
    // on with the record's own packet.
    if (packet_out != e->packet)
        mpp_err("Assertion %s failed at %s:%d\n", "packet_out == encode->packet", __FILE__, __LINE__);
    ret = e->mpi->enqueue(e->mpp_ctx, MPP_PORT_OUTPUT, task);
    if (ret != MPP_OK) mpp_err("mpp task output enqueue failed\n");
    return ret;
}
}  // namespace

int vpu_nv12_encode_jpeg_init_ext(vpu_encode* encode, int width, int height, int quant) {
    // Whatever the record held is overwritten without being released, so a record in use must go
    // through vpu_nv12_encode_jpeg_done before it is set up again.
    std::memset(encode, 0, sizeof *encode);
    encode->width = width;
    encode->height = height;
    encode->jpeg_enc_out = VIDEO_ION_INIT;
    if (mpp_create(&encode->mpp_ctx, &encode->mpi) != MPP_OK) {
        mpp_err("mpp_create failed\n");
        return -1;
    }
    if (mpp_init(encode->mpp_ctx, MPP_CTX_ENC, MPP_VIDEO_CodingMJPEG) != MPP_OK) {
        mpp_err("mpp_init failed\n");
        return -1;
    }
    if (configure(encode, quant) != MPP_OK) return -1;
    if (video_ion_alloc(&encode->jpeg_enc_out, width, height) != 0) {
        printf("%s:video ion alloc fail!\n", "vpu_nv12_encode_jpeg_init_ext");
        return -1;
    }
    return 0;
}

int vpu_nv12_encode_jpeg_init(vpu_encode* encode, int width, int height) {
    return vpu_nv12_encode_jpeg_init_ext(encode, width, height, kDefaultQuant);
}

int vpu_nv12_encode_jpeg_doing(vpu_encode* encode, void* srcbuf, int src_fd, size_t src_size) {
    // Cleared before anything can fail, so an encode that stops before its output is collected
    // does not leave the previous picture's address and length behind.
    encode->enc_out_data = nullptr;
    encode->enc_out_length = 0;
    EncodeResources r;
    if (mpp_frame_init(&r.frame) != MPP_OK) {
        mpp_err("mpp_frame_init failed\n");
        return MPP_NOK;
    }
    mpp_frame_set_width(r.frame, uint32_t(encode->width));
    mpp_frame_set_height(r.frame, uint32_t(encode->height));
    mpp_frame_set_hor_stride(r.frame, uint32_t(encode->width));
    mpp_frame_set_ver_stride(r.frame, uint32_t(encode->height));
    mpp_frame_set_eos(r.frame, 1);
    if (MPP_RET ret = take_input(r, srcbuf, src_fd, src_size); ret != MPP_OK) return ret;
    if (MPP_RET ret = take_output(r, encode); ret != MPP_OK) return ret;
    mpp_frame_set_buffer(r.frame, r.in);
    // The packet of the previous picture is kept until now and must be released before the field
    // is overwritten, or it would leak.
    if (encode->packet) mpp_packet_deinit(&encode->packet);
    if (MPP_RET ret = mpp_packet_init_with_buffer(&encode->packet, r.out); ret != MPP_OK) return ret;

    bool empty = false;
    // A missing task counts as success without a picture: the result is 0 and enc_out_data stays
    // null, so callers must check the data as well as the result.
    if (MPP_RET ret = submit(encode, r.frame, &empty); ret != MPP_OK || empty) return empty ? 0 : ret;
    if (MPP_RET ret = collect(encode, &empty); ret != MPP_OK || empty) return empty ? 0 : ret;
    encode->enc_out_length = uint32_t(mpp_packet_get_length(encode->packet));
    encode->enc_out_data = static_cast<uint8_t*>(encode->jpeg_enc_out.buffer);
    // The frame went in marked as end of stream, so the context is reset to be ready for the next
    // picture. If that fails, the error is returned although the data and length are already set.
    if (MPP_RET ret = encode->mpi->reset(encode->mpp_ctx); ret != MPP_OK) {
        mpp_err("mpi->reset failed\n");
        return ret;
    }
    return 0;
}

void vpu_nv12_encode_jpeg_done(vpu_encode* encode) {
    if (!encode) return;
    if (encode->packet) mpp_packet_deinit(&encode->packet);
    // mpi is the interface of this context and is cleared with it; the null mpp_ctx keeps a
    // repeated call from destroying the context twice.
    if (encode->mpp_ctx) {
        mpp_destroy(encode->mpp_ctx);
        encode->mpp_ctx = nullptr;
        encode->mpi = nullptr;
    }
    video_ion_free(&encode->jpeg_enc_out);
    encode->enc_out_data = nullptr;
    encode->enc_out_length = 0;
}
