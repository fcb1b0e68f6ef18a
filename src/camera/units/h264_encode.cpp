#include "camera/units/h264_encode.h"

#include "board/clock.h"
#include "camera/frame_sink.h"
#include "camera/units/unit_name.h"
#include "media/encoder/h264_startcode.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint8_t kGotSps = 1;
constexpr uint8_t kGotPps = 2;
constexpr uint8_t kGotIdr = 4;
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
}  // namespace

H264_Encode::H264_Encode(Video* v) : StreamPUBase("H264_Encode", true, true), video(v) {
    mName = camera_unit_name(mStr, "H264_Encode", v->deviceid);
}

H264_Encode::~H264_Encode() {
    // The unit's thread may still be in processFrame until it is stopped.
    stop();
    std::free(spspps);
}

bool H264_Encode::append_parameter_set(const uint8_t* nal, size_t size) {
    auto* grown = static_cast<uint8_t*>(std::realloc(spspps, spspps_size + size));
    if (!grown) return false;
    spspps = grown;
    std::memcpy(spspps + spspps_size, nal, size);
    spspps_size += size;
    return true;
}

// Walks the NAL units of one access unit (the camera's data: every read stays inside it)
// and keeps the first sequence and picture parameter sets with their start codes; an IDR
// picture ends the collection. false only when memory ran out.
bool H264_Encode::collect_parameter_sets(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* p = find_h264_startcode(data, end);
    while (p < end) {
        const size_t code = end - p > 3 && p[2] == 0 ? 4 : 3;
        const uint8_t* header = p + code;
        if (header >= end) break;
        const uint8_t* next = find_h264_startcode(header, end);
        const int type = *header & 0x1f;
        if (type == kNalIdr) {
            got_frame_type |= kGotIdr;
            break;
        }
        const uint8_t bit = type == kNalSps ? kGotSps : type == kNalPps ? kGotPps : 0;
        if (bit && !(got_frame_type & bit)) {
            if (!append_parameter_set(p, static_cast<size_t>(next - p))) return false;
            got_frame_type |= bit;
        }
        p = next;
    }
    return true;
}

bool H264_Encode::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) {
    if (!video->save_en || !video->pthread_run) return true;
    struct timeval now;
    board_gettimeofday(&now);
    void* virt = nullptr;
    int fd = -1;
    void* handle = nullptr;
    size_t size = 0;
    if (in) {
        virt = in->getVirtAddr();
        fd = in->getFd();
        handle = in->getHandle();
        size = in->getDataSize();
        if (!(got_frame_type & kGotIdr) && size > 4 && virt &&
            !collect_parameter_sets(static_cast<const uint8_t*>(virt), size)) {
            video_record_signal(video);
            return false;
        }
    }
    if (video->save_en && video->pthread_run && (got_frame_type & (kGotSps | kGotPps | kGotIdr)) &&
        h264_encode_process(video, virt, fd, handle, static_cast<unsigned int>(size), now, PIX_FMT_NV12) != 0)
        return false;
    return true;
}
