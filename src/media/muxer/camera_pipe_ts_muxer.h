#pragma once
// The live muxer of the "pipe" kind: writes the stream as records into two FIFOs that
// another program on the device reads, "/tmp/ru110z_video_fifo" and
// "/tmp/ru110z_audio_fifo". A record is {int32 tv_sec, int32 tv_usec, int32 length N}, little
// endian, then the N payload bytes, with nothing between records. The video FIFO begins each
// job with one record per SPS and per PPS (stamped with the time the job starts), then gets
// one per video packet (its capture time, the Annex B bytes as encoded); the audio FIFO gets
// one per AAC packet (stamped when written). The stream waits (state 0) until the reading
// program asks for it through the live handler's control FIFO.
// Only the writer thread writes records, so records never interleave.

#include "media/muxer/camera_ts.h"
#include "media/muxer/camera_ts_muxer.h"

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

class CameraPipeTsMuxer : public CameraTsMuxer {
public:
    // The one URI the kind takes; the video FIFO is the path after "pipe://".
    static constexpr const char* kVideoUri = "pipe:///tmp/ru110z_video_fifo";
    static constexpr const char* kAudioPath = "/tmp/ru110z_audio_fifo";
    static constexpr size_t kRecordHeaderSize = 12;

    CameraPipeTsMuxer();
    ~CameraPipeTsMuxer() override;

    // Opens both FIFOs and queues the job under the URI "pipe:<video fd>&<audio fd>", in
    // the waiting state. -1 for any other URI or when a FIFO cannot be opened.
    int init_uri(const char* uri, int rate, int type) override;
    // The SPS/PPS records of the job; no container header. 0, or -1 after "Error: could not
    // get the sps pps info\n" when the stream has no SPS and PPS to give.
    int muxer_write_header(AVFormatContext* oc, std::string& url) override;
    int muxer_write_tailer(AVFormatContext*) override { return 0; }
    // One record per video or audio packet; other packets are released without one.
    int muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) override;
    bool StartByOutside() const override { return true; }

    // Opens video_path and the audio FIFO; on failure both are closed and the muxer is
    // closed (state 3). 0 or -1.
    int OpenLivePipe(const char* video_path);
    // One record per SPS and PPS found in Annex B bytes (start codes of 3 or 4 bytes, kept
    // in the record). 0 when an SPS and a PPS were written, -1 otherwise.
    int PipeWriteSpsPps(const uint8_t* spspps, size_t spspps_size, const struct timeval& time);

    int VideoFd() const { return ext_video_fd_; }
    int AudioFd() const { return ext_audio_fd_; }

private:
    int WriteRecord(int fd, const struct timeval& time, const uint8_t* data, int32_t size);

    int ext_video_fd_ = -1;
    int ext_audio_fd_ = -1;
};

class CameraPipeTSAlloc : public CameraTsAlloc {
public:
    static CameraPipeTSAlloc* Instance();
    const char* Identifier() const override { return "pipe"; }
    std::shared_ptr<CameraTsMuxer> NewProduct() override { return NewInitialised<CameraPipeTsMuxer>(); }
};

// Its one static object registers the pipe kind with the factory.
class Register_CameraPipeTSAlloc {
public:
    Register_CameraPipeTSAlloc();
};
