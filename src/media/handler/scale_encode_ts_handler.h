#pragma once
// The live-stream encoder of one camera: scales the camera's frames to the live size,
// encodes them with its own H.264 encoder on its worker and hands each packet, stamped with
// its capture time, to its own packet dispatcher. While a stream is started one live muxer
// (camera_ts.h) is attached there; the shared microphone feeds the same dispatcher once the
// camera pipeline registers it. A pipe stream flows only between the reading program's
// "live:start_stream" and "live:stop_stream" requests on the control FIFO
// "/tmp/live_commu_fifo", which a control thread reads; a libavformat stream flows from its
// start. Nothing is scaled or encoded while no stream flows.
// Callers: Init, the stream start and stop and DeInit from the owner's threads, Process
// from the camera's frame thread; the stream must be stopped before destruction.

#include "media/dispatcher/packet_dispatcher.h"
#include "media/encoder/ff_audio_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/handler/live_state.h"
#include "media/handler/scale_encode_handler.h"
#include "media/muxer/camera_ts.h"

#include <atomic>
#include <memory>
#include <sys/time.h>

class ScaleEncodeTSHandler : public ScaleEncodeHandler<MPPH264Encoder> {
public:
    static constexpr const char* kCommuPath = "/tmp/live_commu_fifo";
    static constexpr const char* kStartRequest = "live:start_stream";
    static constexpr const char* kStopRequest = "live:stop_stream";

    // scale_config: the live encoder's configuration (NV12, size, rates, GOP, QP limits).
    explicit ScaleEncodeTSHandler(const MediaConfig& scale_config);
    ~ScaleEncodeTSHandler() override;

    // src_config: format and size of the camera's frames. Scales to exactly the configured
    // size and describes the stream for the muxers. 0 or -1.
    int Init(MediaConfig src_config);
    // The worker's release, then the stream's stop.
    int DeInit() override;
    // Starts a stream for uri with the muxer's writer on a thread of attr; audio_encoder
    // (the shared microphone's, or null) gives the audio stream. 0, or -1 with nothing
    // started (also while a stream is started).
    int StartTransferStream(const char* uri, pthread_attr_t* attr, FFAudioEncoder* audio_encoder);
    // 0, or -1 when no stream is started.
    int StopTransferStream();
    // One camera frame with its capture time; scaled and encoded only while the stream
    // flows. A stream whose output failed is stopped here.
    void Process(int src_fd, const VideoConfig& src_config, const struct timeval& time, int w_align, int h_align);
    using ScaleEncodeHandler<MPPH264Encoder>::Process;

    bool Valid() const { return valid_.load(); }
    int GetCommuFd() const { return commu_fd_; }
    std::shared_ptr<CameraTsMuxer> GetTsMuxer() { return ts_; }
    MPPH264Encoder* GetVideoEncoder() const { return encoder_; }
    PacketDispatcher* GetPacketDispatcher() { return &pkt_dispatcher_; }

protected:
    void GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) override;
    int PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) override;
    void Work() override;

private:
    static void* _commu_routine(void* arg);
    void ReadRequests();
    void HandleRequest(const char* text);
    void StartFlow();
    void PauseFlow();
    void ResumeByItself();
    int FailStart();
    void HoldEncoders(FFAudioEncoder* audio);
    void ReleaseEncoders();

    PacketDispatcher pkt_dispatcher_;
    std::shared_ptr<CameraTsMuxer> ts_;
    MediaConfig scale_config_;
    struct timeval time_val_ = {0, 0};
    FFContext ff_ctx_;
    int commu_fd_ = -1;
    pthread_t commu_tid_ = 0;
    std::atomic<bool> valid_{false};
    // The stream's own references: its writer and control thread use both encoders until
    // the stream is stopped, whatever the worker's release does meanwhile.
    MPPH264Encoder* stream_video_ = nullptr;
    FFAudioEncoder* stream_audio_ = nullptr;
};
