#pragma once
// The live muxer of the libavformat kind: streams to an "rtp://" (MPEG-TS over RTP),
// "rtsp://" or "rtmp://" (FLV) address with libavformat's own I/O and network protocols,
// and no others. It runs as soon as its job starts; a stop cuts off a connection or a write
// that is still stuck half a second later.

#include "media/muxer/camera_ts.h"
#include "media/muxer/camera_ts_muxer.h"

class CameraFFTsMuxer : public CameraTsMuxer {
public:
    // The protocols libavformat may open for a stream.
    static constexpr const char* kProtocolWhitelist = "rtp,udp,rtsp,tcp,rtmp";
    // How long a stopped stream may still take to send what it holds.
    static constexpr int64_t kStopGraceMs = 500;

    CameraFFTsMuxer();
    ~CameraFFTsMuxer() override;

    // Picks the output format by the URI's scheme; another URI is refused after
    // "warning, unrecognized uri: %s!\n". 0 or -1.
    int init_uri(const char* uri, int rate, int type) override;
    int muxer_write_header(AVFormatContext* oc, std::string& url) override;
    int muxer_write_tailer(AVFormatContext* oc) override;
    void deinit_muxer_processor(MuxProcessor* p) override;
    // Interleaved by time: a stream address takes one run of increasing times for all
    // tracks together, and audio and video come from different threads.
    int muxer_write_packet(AVFormatContext* oc, AVStream* st, AVPacket* pkt) override;

private:
    static int interrupted(void* opaque);
};

class CameraFFTSAlloc : public CameraTsAlloc {
public:
    static CameraFFTSAlloc* Instance();
    const char* Identifier() const override { return "ff"; }
    std::shared_ptr<CameraTsMuxer> NewProduct() override { return NewInitialised<CameraFFTsMuxer>(); }
};

// Its one static object registers the libavformat kind with the factory.
class Register_CameraFFTSAlloc {
public:
    Register_CameraFFTSAlloc();
};
