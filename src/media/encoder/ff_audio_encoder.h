#pragma once
// The AAC encoder of the microphone: interleaved samples written straight into the
// encoder's own input frame, converted by the resampler when the encoder wants another
// sample format or frame length, encoded one frame per call. Its help context is the
// FFContext whose stream (codec parameters, AudioSpecificConfig) the muxers copy.
// FDK AAC is used when FFmpeg has it, FFmpeg's own "aac" encoder otherwise (which takes
// planar float only, so the resampler is always there with it).
// Used by one thread at a time; the caller fills the input frame only between encodes.

#include "media/encoder/base_encoder.h"
#include "media/encoder/ff_base_encoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

class FFAudioEncoder : public BaseEncoder, public FFBaseEncoder {
public:
    FFAudioEncoder();
    ~FFAudioEncoder() override;

    // Opens the encoder for the audio_config member; writes the channel count back into it.
    // 0, or -1 after a message (the encoder is then released by the caller with unref).
    int InitConfig(MediaConfig& cfg) override;
    void* GetHelpContext() override { return FFBaseEncoder::GetHelpContext(); }

    // The input frame: its first plane, the samples per channel the caller must fill
    // (interleaved), the channel count and the sample format.
    void GetAudioBuffer(void** data, int* nb_samples, int* channels, AVSampleFormat* fmt);
    // Encodes the input frame. A packet, when the encoder gives one, is moved into out (the
    // caller owns it); during the encoder's start-up delay out is left untouched. 0, or -1
    // when the conversion fails.
    int EncodeAudioFrame(AVPacket* out);
    // Drains what the encoder still holds: one packet into out per call with finish false,
    // finish true (out untouched) once nothing is left.
    void EncodeFlushAudioData(AVPacket* out, bool& finish);

    // True when a resampler sits between the input frame and the encoder.
    bool Resampling() const { return swr_ctx_ != nullptr; }

private:
    int ReceivePacket(AVPacket* out);

    AVFrame* audio_frame_ = nullptr;
    AVFrame* audio_in_frame_ = nullptr;
    int samples_count_ = 0;
    SwrContext* swr_ctx_ = nullptr;
    bool flushing_ = false;
};

// A frame of the given format, layout, rate and sample count with its buffers; null after
// a message.
AVFrame* alloc_audio_frame(AVSampleFormat fmt, const AVChannelLayout* layout, int rate, int nb_samples);
