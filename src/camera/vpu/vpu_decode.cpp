// Decodes JPEG pictures one at a time on an MPP decoder context. vpu_decode_jpeg_init opens the
// buffer group and context for one picture size, and must succeed before vpu_decode_jpeg_doing is
// called. Each decode copies the JPEG into an ION buffer, queues it with an output frame as one
// task, and blocks until that task comes back on the output port. The picture lands in the output
// buffer and its format in the vpu_decode record. vpu_decode_jpeg_done releases the context and
// the group.
#define MODULE_TAG "vpu"

#include "camera/vpu/vpu_decode.h"

#include <cstdio>
#include <cstring>

namespace {
// Rounds up to a multiple of 16: 1080 becomes 1088, while 1920 stays.
uint32_t align16(int v) { return (uint32_t(v) + 15) & ~15u; }

// The picture size of a JPEG's frame header, read within size bytes. false when the data
// has no frame header before its scan.
bool jpeg_picture_size(const uint8_t* p, size_t size, int* w, int* h) {
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    size_t i = 2;
    // Four bytes must remain, so the marker and the two length bytes after it can be read without
    // a further check.
    while (i + 4 <= size) {
        if (p[i] != 0xFF) return false;
        uint8_t marker = p[i + 1];
        if (marker == 0xFF) {   // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {   // no length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        // The length is big-endian and counts its own two bytes but not the marker, so a value
        // below 2 is malformed.
        size_t len = size_t(p[i + 2]) << 8 | p[i + 3];
        if (len < 2 || i + 2 + len > size) return false;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Seven bytes cover the length, the sample precision, the height and the width, which
            // keeps p[i + 8] inside the segment checked above.
            if (len < 7) return false;
            *h = int(p[i + 5]) << 8 | p[i + 6];
            *w = int(p[i + 7]) << 8 | p[i + 8];
            return true;
        }
        // Steps over the marker and its segment: one at offset 2 with length 16 puts the next
        // marker at 20.
        i += 2 + len;
    }
    return false;
}

// The frame, packet and buffers of one decode, given back whatever way it ends.
struct DecodeResources {
    MppFrame frame = nullptr;
    MppPacket packet = nullptr;
    MppBuffer in = nullptr;
    MppBuffer out = nullptr;
    // Members still null were never obtained and are skipped, so a decode may stop after any step.
    ~DecodeResources() {
        if (in) mpp_buffer_put(in);
        if (out) mpp_buffer_put(out);
        if (frame) mpp_frame_deinit(&frame);
        if (packet) mpp_packet_deinit(&packet);
    }
};

// Fills r step by step. On an error, what was already obtained stays in r, and the caller's
// DecodeResources gives it back.
MPP_RET take_buffers(vpu_decode* d, DecodeResources& r, const void* in_data, int32_t in_size, int out_fd,
                     void* out_data) {
    if (MPP_RET ret = mpp_frame_init(&r.frame); ret != MPP_OK) {
        mpp_err("mpp_frame_init failed\n");
        return ret;
    }
    if (MPP_RET ret = mpp_buffer_get(d->memGroup, &r.in, size_t(in_size)); ret != MPP_OK) {
        mpp_err("allocate input picture buffer failed\n");
        return ret;
    }
    std::memcpy(mpp_buffer_get_ptr(r.in), in_data, size_t(in_size));
    // Room for a 4:2:2 picture at the decoder's strides.
    const size_t out_size = size_t(align16(d->in_height)) * align16(d->in_width) * 2;
    // A descriptor of 1 or more is the caller's own buffer. The size passed on import is the
    // computed one, not a measured one, so that buffer must really be this large.
    if (out_fd >= 1) {
        MppBufferInfo info = {};
        info.type = MPP_BUFFER_TYPE_ION;
        info.size = out_size;
        info.ptr = out_data;
        info.fd = out_fd;
        if (MPP_RET ret = mpp_buffer_import(&r.out, &info); ret != MPP_OK) {
            mpp_err("import output stream buffer failed\n");
            return ret;
        }
    } else if (MPP_RET ret = mpp_buffer_get(d->memGroup, &r.out, out_size); ret != MPP_OK) {
        mpp_err("allocate output stream buffer failed\n");
        return ret;
    }
    if (MPP_RET ret = mpp_packet_init_with_buffer(&r.packet, r.in); ret != MPP_OK) return ret;
    mpp_frame_set_buffer(r.frame, r.out);
    return MPP_OK;
}

MPP_RET submit(vpu_decode* d, DecodeResources& r) {
    // Blocks until the input port has a task to hand out; that task is then filled and queued back
    // on the same port.
    if (d->mpi->poll(d->mpp_ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK) != MPP_OK) {
        mpp_err("mpp input poll failed\n");
        return MPP_NOK;
    }
    MppTask task = nullptr;
    MPP_RET ret = d->mpi->dequeue(d->mpp_ctx, MPP_PORT_INPUT, &task);
    if (ret != MPP_OK || !task) {
        mpp_err("mpp task input dequeue failed\n");
        return ret != MPP_OK ? ret : MPP_NOK;
    }
    // Packet and frame travel in the same task, so the decoder writes straight into the buffer
    // attached to r.frame.
    mpp_task_meta_set_packet(task, KEY_INPUT_PACKET, r.packet);
    mpp_task_meta_set_frame(task, KEY_OUTPUT_FRAME, r.frame);
    ret = d->mpi->enqueue(d->mpp_ctx, MPP_PORT_INPUT, task);
    if (ret != MPP_OK) mpp_err("mpp task input enqueue failed\n");
    return ret;
}

// Takes the decoded frame back; *errinfo tells whether it holds a picture.
MPP_RET collect(vpu_decode* d, DecodeResources& r, uint32_t* errinfo) {
    if (d->mpi->poll(d->mpp_ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK) != MPP_OK) {
        mpp_err("mpp output poll failed\n");
        return MPP_NOK;
    }
    MppTask task = nullptr;
    MPP_RET ret = d->mpi->dequeue(d->mpp_ctx, MPP_PORT_OUTPUT, &task);
    // A dequeue can report success without delivering a task, which is turned into an error here
    // before the task is used.
    if (ret == MPP_OK && !task) {
        mpp_err("Assertion %s failed at %s:%d\n", "task", __FILE__, __LINE__);
        ret = MPP_NOK;
    }
    if (ret != MPP_OK) {
        mpp_err("mpp task output dequeue failed\n");
        return ret;
    }
    // Set in advance so that fmt holds a defined value even when the picture turns out damaged and
    // its own format is not read.
    d->fmt = MPP_FMT_YUV420SP;
    MppFrame frame_out = nullptr;
    mpp_task_meta_get_frame(task, KEY_OUTPUT_FRAME, &frame_out);
    if (frame_out != r.frame) mpp_err("Assertion %s failed at %s:%d\n", "frame_out == frame", __FILE__, __LINE__);
    // Without a frame in the task's metadata, the submitted one is examined instead.
    MppFrame got = frame_out ? frame_out : r.frame;
    *errinfo = mpp_frame_get_errinfo(got);
    if (*errinfo == 0) {
        d->fmt = mpp_frame_get_fmt(got);
        if (d->fmt != MPP_FMT_YUV420SP && d->fmt != MPP_FMT_YUV422SP) printf("No support USB JPEG decode format!\n");
    }
    // The task goes back to the output port for a damaged picture too, since the port needs it for
    // later decodes.
    ret = d->mpi->enqueue(d->mpp_ctx, MPP_PORT_OUTPUT, task);
    if (ret != MPP_OK) mpp_err("mpp task output enqueue failed\n");
    return ret;
}
}  // namespace

int vpu_decode_jpeg_init(vpu_decode* decode, int width, int height) {
    // Clears the record without releasing anything, so it must not still own a context or group.
    // Members a failed step never reached stay null, which vpu_decode_jpeg_done tests for; it
    // releases whatever was made before the failure.
    std::memset(decode, 0, sizeof *decode);
    decode->in_width = width;
    decode->in_height = height;
    if (MPP_RET ret = mpp_buffer_group_get_internal(&decode->memGroup, MPP_BUFFER_TYPE_ION); ret != MPP_OK) {
        mpp_err("memGroup mpp_buffer_group_get failed\n");
        return ret;
    }
    if (mpp_create(&decode->mpp_ctx, &decode->mpi) != MPP_OK) {
        mpp_err("mpp_create failed\n");
        return -1;
    }
    if (mpp_init(decode->mpp_ctx, MPP_CTX_DEC, MPP_VIDEO_CodingMJPEG) != MPP_OK) {
        mpp_err("mpp_init failed\n");
        return -1;
    }
    MppFrame frame = nullptr;
    if (mpp_frame_init(&frame) != MPP_OK) {
        mpp_err("failed to init mpp frame!");
        return MPP_ERR_NOMEM;
    }
    mpp_frame_set_fmt(frame, MPP_FMT_YUV420SP);
    mpp_frame_set_width(frame, uint32_t(width));
    mpp_frame_set_height(frame, uint32_t(height));
    // The strides are rounded up like the output buffer's size in take_buffers; the two must
    // agree.
    mpp_frame_set_hor_stride(frame, align16(width));
    mpp_frame_set_ver_stride(frame, align16(height));
    decode->mpi->control(decode->mpp_ctx, MPP_DEC_SET_FRAME_INFO, frame);
    mpp_frame_deinit(&frame);
    return 0;
}

int vpu_decode_jpeg_doing(vpu_decode* decode, void* in_data, int32_t in_size, int out_fd, void* out_data) {
    decode->pkt_size = in_size;
    // Tested before the size is cast to size_t below, where a negative value would turn into a
    // huge one.
    if (in_size < 1) {
        mpp_err("invalid input size %d\n", in_size);
        return -2;
    }
    if (!in_data) return MPP_ERR_NULL_PTR;
    // The output buffer is sized for the decoder's picture; a camera that sends another
    // size would have it written past its end.
    int w = 0, h = 0;
    if (jpeg_picture_size(static_cast<const uint8_t*>(in_data), size_t(in_size), &w, &h) &&
        (w != decode->in_width || h != decode->in_height)) {
        mpp_err("picture of %dx%d on a decoder of %dx%d\n", w, h, decode->in_width, decode->in_height);
        return -1;
    }
    // Declared ahead of the steps, so its destructor gives everything back on each return below.
    // On success that happens only after collect has waited for the decoder to finish with the
    // buffers.
    DecodeResources r;
    if (MPP_RET ret = take_buffers(decode, r, in_data, in_size, out_fd, out_data); ret != MPP_OK) return ret;
    if (MPP_RET ret = submit(decode, r); ret != MPP_OK) return ret;
    uint32_t errinfo = 0;
    if (MPP_RET ret = collect(decode, r, &errinfo); ret != MPP_OK) return ret;
    // The MPP calls can all succeed and the picture still be damaged; that gives -1 as well.
    return errinfo ? -1 : 0;
}

int vpu_decode_jpeg_done(vpu_decode* decode) {
    int ret = 0;
    // The context goes before the group its buffers came from. A failing mpp_destroy is reported
    // and returned but does not stop the group's release, and the cleared pointers make a second
    // call do nothing and return 0.
    if (decode->mpp_ctx) {
        ret = mpp_destroy(decode->mpp_ctx);
        if (ret != 0) mpp_err("something wrong with mpp_destroy! ret:%d\n", ret);
        decode->mpp_ctx = nullptr;
        decode->mpi = nullptr;
    }
    if (decode->memGroup) {
        mpp_buffer_group_put(decode->memGroup);
        decode->memGroup = nullptr;
    }
    return ret;
}
