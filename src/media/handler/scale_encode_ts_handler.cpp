/*
 * Carries camera frames from Process through the base class's scaling to Work, which encodes them
 * and dispatches stamped packets. Init must succeed before StartTransferStream, since the muxer is
 * set up from the encoder's configuration. Start, stop and Process share mtx_, while valid_ is
 * read without it and tells both Process and the control thread when to give up. For a stream
 * started from outside, FIFO requests pass through ReadRequests and HandleRequest to StartFlow or
 * PauseFlow, which attach or detach the muxer; another stream is attached at once.
 */
#include "media/handler/scale_encode_ts_handler.h"

#include "board/clock.h"
#include "media/muxer/live_pipe.h"
#include "media/programming_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// The control thread looks at its FIFO and at the stream's end this often.
constexpr int64_t kCommuPollNs = 50 * 1000000LL;
// The most bytes taken by one read; the buffer there has one more for a closing NUL.
constexpr size_t kRequestMax = 127;
constexpr size_t kUriSize = 256;

// Rounds up to whole milliseconds, so a positive wait never becomes a poll of 0 ms, which would
// spin: 50000000 ns gives 50, and 300000 ns would give 1.
int commu_poll_ms() { return static_cast<int>((board_host_ns(kCommuPollNs) + 999999) / 1000000); }
}  // namespace

ScaleEncodeTSHandler::ScaleEncodeTSHandler(const MediaConfig& scale_config) : scale_config_(scale_config) {}

// The worker has to end here, while this class's Work and members still exist. This base call does
// not stop a stream, so that must have been done before.
ScaleEncodeTSHandler::~ScaleEncodeTSHandler() {
    MEDIA_REQUIRE(!ts_);
    ScaleEncodeHandler<MPPH264Encoder>::DeInit();
}

void ScaleEncodeTSHandler::GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) {
    src_w = config.video_config.width;
    src_h = config.video_config.height;
    src_fmt = PixelFormat(config.video_config.fmt);
}

// On entry config describes the camera's frames, on return the live encoder's input. The base call
// needs the first, so the overwrite comes after it; width and height are then taken from the size
// it returned, so that the encoder matches the buffers.
int ScaleEncodeTSHandler::PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) {
    if (ScaleEncodeHandler<MPPH264Encoder>::PrepareBuffers(config, num, den, dst_w, dst_h) != 0) return -1;
    config = scale_config_;
    config.video_config.fmt = PIX_FMT_NV12;
    config.video_config.width = dst_w;
    config.video_config.height = dst_h;
    return 0;
}

int ScaleEncodeTSHandler::Init(MediaConfig src_config) {
    const VideoConfig& live = scale_config_.video_config;
    if (ScaleEncodeHandler<MPPH264Encoder>::Init(src_config, 3, 2, live.width, live.height) != 0) return -1;
    // The stream description outlives a DeInit: a later Init only renews its parameter sets.
    if (!ff_ctx_.GetAVCodecContext()) {
        ff_ctx_.SetCodecId(AV_CODEC_ID_H264);
        if (ff_ctx_.InitConfig(src_config.video_config, false) != 0) return -1;
    }
    // The encoder's parameter sets go into the stream description; an encoder that offers none
    // makes Init fail.
    void* extra = nullptr;
    size_t extra_size = 0;
    encoder_->GetExtraData(extra, extra_size);
    if (!extra || extra_size == 0 || copy_extradata(ff_ctx_, extra, extra_size) != 0) return -1;
    encoder_->SetHelpContext(&ff_ctx_);
    return 0;
}

int ScaleEncodeTSHandler::DeInit() {
    int ret = ScaleEncodeHandler<MPPH264Encoder>::DeInit();
    StopTransferStream();
    return ret;
}

// Taken before the muxer gets the encoder pointers, so that they stay valid for it even after the
// base class lets go of encoder_. The audio encoder may be null.
void ScaleEncodeTSHandler::HoldEncoders(FFAudioEncoder* audio) {
    stream_video_ = encoder_;
    stream_video_->ref();
    stream_audio_ = audio;
    if (stream_audio_) stream_audio_->ref();
}

// Nulling the pointers makes a further call harmless, and a start that fails before HoldEncoders
// also ends up here with both null.
void ScaleEncodeTSHandler::ReleaseEncoders() {
    if (stream_video_) stream_video_->unref();
    if (stream_audio_) stream_audio_->unref();
    stream_video_ = nullptr;
    stream_audio_ = nullptr;
}

int ScaleEncodeTSHandler::StartTransferStream(const char* uri, pthread_attr_t* attr, FFAudioEncoder* audio_encoder) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (ts_) return -1;
    if (!encoder_) {
        printf("live stream on a handler without encoder\n");
        return -1;
    }
    ts_ = CameraTs::Instance().Create(uri);
    if (!ts_) {
        printf("create camerats failed\n");
        return -1;
    }
    char buf[kUriSize];
    // snprintf returns the length the whole uri needs, so 255 characters fit and 256 are refused
    // rather than cut. A negative result turns into a huge size_t and is refused as well.
    const bool fits = static_cast<size_t>(snprintf(buf, sizeof buf, "%s", uri)) < sizeof buf;
    const VideoConfig& v = encoder_->GetVideoConfig();
    printf("ts: vconfig w/h -> (%d/%d)\n", v.width, v.height);
    if (!fits || ts_->init_uri(buf, v.frame_rate, 0) < 0) {
        printf("ts init %s failed\n", buf);
        return FailStart();
    }
    HoldEncoders(audio_encoder);
    ts_->set_encoder(encoder_, audio_encoder, nullptr);
    if (ts_->start_new_job(attr) < 0) return FailStart();
    // Must be set before the control thread starts, because its loop ends as soon as it reads
    // false. Process may pass its first test from here on, but then waits for mtx_ until the start
    // is complete.
    valid_.store(true);
    int found = -1;
    LiveState::SetState(LiveState::READY, found);
    // Without outside control nobody will send a start request, so the state goes to RUN and the
    // muxer joins the dispatcher right away; no FIFO or control thread is made.
    if (!ts_->StartByOutside()) {
        int cur = -1;
        LiveState::SetState(LiveState::RUN, cur);
        pkt_dispatcher_.AddHandler(ts_.get());
        return 0;
    }
    // The descriptor is opened before the thread that polls it exists.
    commu_fd_ = OpenPipe(kCommuPath);
    if (commu_fd_ < 0) return FailStart();
    if (::StartThread(commu_tid_, _commu_routine, this) != 0) return FailStart();
    if (found == LiveState::RERUN) ResumeByItself();
    return 0;
}

// A stream stopped while it ran goes on without waiting for the reading program, which
// asked for it already.
void ScaleEncodeTSHandler::ResumeByItself() {
    // The NUL is sent too, since the reader splits requests at it: 17 characters make 18 bytes.
    // The request goes into this handler's own FIFO, so a resumed stream starts on the control
    // thread like a requested one.
    const size_t n = strlen(kStartRequest) + 1;
    if (write(commu_fd_, kStartRequest, n) != static_cast<ssize_t>(n))
        printf("write rerun %s failed, errno : %d\n", kStartRequest, errno);
}

// Undoes a start; mtx_ is held.
int ScaleEncodeTSHandler::FailStart() {
    // Clearing valid_ lets the control thread leave its loop; only after that thread has ended may
    // its descriptor, the muxer and the encoder references go.
    valid_.store(false);
    ::StopThread(commu_tid_);
    ClosePipe(commu_fd_);
    ts_.reset();
    ReleaseEncoders();
    int cur = -1;
    LiveState::SetState(LiveState::NONE, cur);
    return -1;
}

// The control thread is ended with mtx_ held, so nothing that thread runs may lock mtx_, or both
// would wait forever. The encoder references go last, after the muxer that was given them.
int ScaleEncodeTSHandler::StopTransferStream() {
    std::lock_guard<std::mutex> lock(mtx_);
    if (!ts_) return -1;
    // The control thread ends first: a request it handled meanwhile would attach the muxer
    // again after its removal.
    valid_.store(false);
    ::StopThread(commu_tid_);
    pkt_dispatcher_.RemoveHandler(ts_.get());
    int cur = -1;
    if (!ts_->StartByOutside()) LiveState::SetState(LiveState::PAUSE, cur);
    ts_->stop_current_job();
    ClosePipe(commu_fd_);
    ts_.reset();
    ReleaseEncoders();
    LiveState::SetState(LiveState::NONE, cur);
    return 0;
}

void ScaleEncodeTSHandler::Process(int src_fd, const VideoConfig& src_config, const struct timeval& time, int w_align,
                                   int h_align) {
    // Spares the lock for every camera frame that arrives while no stream is started.
    if (!valid_.load()) return;
    std::unique_lock<std::mutex> lock(mtx_);
    if (!ts_ || !ts_->Running()) return;
    if (ts_->Error() < 0) {
        // StopTransferStream locks mtx_ itself and a std::mutex cannot be locked twice by one
        // thread. If another thread stops the stream in between, the call finds no ts_ and just
        // returns -1.
        lock.unlock();
        StopTransferStream();
        return;
    }
    // Stored before the frame is handed on, because Work copies it into the packet made from that
    // frame.
    time_val_ = time;
    ScaleEncodeHandler<MPPH264Encoder>::Process(src_fd, src_config, w_align, h_align);
}

// A frame that fails to encode or pack, or gives no data, is dropped without a packet. Each way
// out after the allocation gives up the reference held here.
void ScaleEncodeTSHandler::Work() {
    if (!ts_) return;
    EncodedPacket* pkt = new (std::nothrow) EncodedPacket();
    if (!pkt) {
        fprintf(stderr, "alloc EncodedPacket failed\n");
        abort();
    }
    Buffer src(yuv_data_);
    Buffer dst(dst_data_);
    if (encoder_->EncodeOneFrame(&src, &dst, nullptr) != 0 || dst.GetValidDataSize() <= 0) {
        pkt->unref();
        return;
    }
    pkt->type = VIDEO_PACKET;
    pkt->is_phy_buf = false;
    if (FFContext::PackEncodedDataToAVPacket(dst, pkt->av_pkt, true) != 0) {
        pkt->unref();
        return;
    }
    if (dst.GetUserFlag() & Buffer::kIntraFrame) pkt->av_pkt.flags |= AV_PKT_FLAG_KEY;
    // The program's own mark: in av_pkt.flags the same bit would tell libavformat to drop it.
    pkt->user_flags |= AV_PKT_FLAG_ONE_NAL;
    pkt->time_val = time_val_;
    pkt_dispatcher_.Dispatch(pkt);
    pkt->unref();
}

// ---- The control thread

void* ScaleEncodeTSHandler::_commu_routine(void* arg) {
    // Linux keeps at most 15 characters of a thread name; this one has 14.
    prctl(PR_SET_NAME, "_commu_routine", 0, 0, 0);
    auto* h = static_cast<ScaleEncodeTSHandler*>(arg);
    while (h->valid_.load()) h->ReadRequests();
    return nullptr;
}

// Waits one poll for requests. One read may carry several of them, each ended by its NUL.
void ScaleEncodeTSHandler::ReadRequests() {
    // A timeout or a failed poll simply returns, so the caller tests valid_ again; this bounds how
    // long a stop waits for an idle control thread.
    if (commu_fd_ < 0) return;
    struct pollfd pfd = {commu_fd_, POLLIN | POLLERR, 0};
    if (poll(&pfd, 1, commu_poll_ms()) <= 0) return;
    char buf[kRequestMax + 1];
    ssize_t n = read(commu_fd_, buf, kRequestMax);
    if (n < 1) {
        if (n < 0 && errno == EAGAIN) return;
        fprintf(stderr, "client read from commu fd failed, errno: %d\n", errno);
        return;
    }
    buf[n] = '\0';
    // Two requests in one read, "live:start_stream" and "live:stop_stream", fill 18 + 17 = 35
    // bytes: p goes from 0 to 18 to 35 and the loop ends. The NUL added after the data stops
    // strlen inside the buffer, and empty strings are skipped.
    for (const char* p = buf; p < buf + n; p += strlen(p) + 1)
        if (*p) HandleRequest(p);
}

void ScaleEncodeTSHandler::HandleRequest(const char* text) {
    fprintf(stderr, "got request string: %s\n", text);
    int cur = -1;
    if (strcmp(text, kStartRequest) == 0 && LiveState::SetState(LiveState::RUN, cur)) {
        StartFlow();
    } else if (strcmp(text, kStopRequest) == 0) {
        PauseFlow();
    } else {
        fprintf(stderr, "unknown request string: %s\n", text);
    }
}

// The muxer joins before any frame is encoded, so the forced IDR frame is the first packet
// it gets.
void ScaleEncodeTSHandler::StartFlow() {
    pkt_dispatcher_.AddHandler(ts_.get());
    stream_video_->SetForceIdrFrame();
    ts_->SetRunning();
}

// Detaching comes before clearing, so no new packet can enter the list behind the clear. The held
// stream_video_ is used because encoder_ may already be released by the worker's DeInit.
void ScaleEncodeTSHandler::PauseFlow() {
    pkt_dispatcher_.RemoveHandler(ts_.get());
    stream_video_->SetForceIdrFrame();
    ts_->SetPausing();
    ts_->clear_packet_list();
    int cur = -1;
    LiveState::SetState(LiveState::PAUSE, cur);
}
