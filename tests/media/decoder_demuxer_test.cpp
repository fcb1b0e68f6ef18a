// The decoder-demuxer: frame-by-frame reading of sound files and recordings, the end of the
// file and the rewind, durations, files it must refuse (including files on the card that
// would lead FFmpeg to other files), and the first picture of a recording against
// ffmpeg's own decode of it.

#include "media/player/decoder_demuxer.h"
#include "media/player/ff_demuxer.h"

#include "playback_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
// Reads generated WAV and MP4 files through the DecoderDemuxer class and through the decode_* and
// get_file_duration functions, and compares the results with known input. The class is driven by
// init, then read_and_decode_one_frame until is_finished; the functions by decode_init_context, a
// query or one picture, then decode_deinit_context. Pictures arrive in VPU buffers that the caller
// returns with vpu_image_release. Error and duration texts are checked by capturing stderr around
// the call.
struct DecoderDemuxerTest : ::testing::Test {
    TestRoot root;
    // Test helpers and the ffmpeg program need the real path below the test root, while the code
    // under test gets the device path; both must name the same file.
    std::string host(const std::string& dev) { return root.path(dev.c_str()); }
};

// Samples of a 16-bit packed frame.
std::vector<int16_t> samples_of(const AVFrame* f) {
    const int16_t* s = reinterpret_cast<const int16_t*>(f->data[0]);
    // nb_samples counts per channel, and a packed frame holds all channels interleaved in data[0]:
    // 1000 stereo samples are 2000 values.
    return std::vector<int16_t>(s, s + size_t(f->nb_samples) * size_t(f->ch_layout.nb_channels));
}
}  // namespace

TEST_F(DecoderDemuxerTest, WavGivesAFramePerReadThenFinishesAndRewinds) {
    const std::vector<int16_t> in = play::ramp(5000, 2);
    play::write_wav(host("/vexmora/res/key.wav"), 16000, 2, 16, in);
    DecoderDemuxer dd;
    ASSERT_EQ(dd.init("/vexmora/res/key.wav", 0), 0);
    const media_info& info = dd.get_info();
    // Without a video stream the sizes are -1, yet the pixel format still reads NV12, so it cannot
    // be used to tell whether there is video.
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.height, -1);
    EXPECT_EQ(info.pixel_fmt, AV_PIX_FMT_NV12);
    EXPECT_EQ(info.audio_sample_rate, 16000);
    EXPECT_EQ(info.nb_channels, 2);
    EXPECT_EQ(info.channel_layout, uint64_t(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(dd.get_video_coded_width(), -1);
    AVFrame* f = av_frame_alloc();
    std::vector<int16_t> out, first;
    int got = 0, is_video = 1, reads = 0;
    // The bound of 1000 turns a reader that never reports the end into a failed test instead of a
    // hang.
    for (; reads < 1000 && !dd.is_finished(); ++reads) {
        dd.read_and_decode_one_frame(nullptr, f, &got, &is_video);
        // The read that meets the end yields no frame, so this check must come before the one on
        // got.
        if (dd.is_finished()) break;
        ASSERT_EQ(got, 1) << "read " << reads;
        EXPECT_EQ(is_video, 0);
        std::vector<int16_t> s = samples_of(f);
        if (first.empty()) first = s;
        out.insert(out.end(), s.begin(), s.end());
    }
    EXPECT_TRUE(dd.is_finished());
    EXPECT_EQ(got, 0);
    // Equality of the whole sound catches a lost, repeated or reordered frame at any place, the
    // last one included.
    EXPECT_EQ(out, in);
    ASSERT_GE(dd.rewind(), 0);
    EXPECT_FALSE(dd.is_finished());
    dd.read_and_decode_one_frame(nullptr, f, &got, &is_video);
    ASSERT_EQ(got, 1);
    // The same first frame again shows that rewind goes back to the start of the sound, not merely
    // that it clears the finished state.
    EXPECT_EQ(samples_of(f), first);
    av_frame_free(&f);
}

// Durations are in microseconds with 5000, half a hundredth of a second, added; the text then cuts
// to hundredths. 9872 frames at 8000 a second are 1.234 s, so 1234000 becomes 1239000 and prints
// as 01.23. A full minute becomes 60005000 and still prints as 00.
TEST_F(DecoderDemuxerTest, DurationIsRoundedToHundredths) {
    struct Case {
        int rate, frames;
        int64_t want;
        const char* text;
    } cases[] = {
        {8000, 8000 * 60, 60005000, "time length: 00:01:00.00"},
        {8000, 9872, 1239000, "time length: 00:00:01.23"},
    };
    for (const Case& c : cases) {
        play::write_wav(host("/mnt/sdcard/len.wav"), c.rate, 1, 8, std::vector<int16_t>(size_t(c.frames), 0));
        DecoderDemuxer dd;
        ASSERT_EQ(dd.init("/mnt/sdcard/len.wav", 0), 0);
        EXPECT_EQ(dd.get_duration(), c.want);
        void* ctx = nullptr;
        // The class, the context functions and get_file_duration must agree on the same file.
        ASSERT_EQ(decode_init_context(&ctx, "/mnt/sdcard/len.wav"), 0);
        EXPECT_EQ(decode_get_duration(ctx), c.want);
        decode_deinit_context(&ctx);
        EXPECT_EQ(ctx, nullptr);
        uint64_t d = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_file_duration("/mnt/sdcard/len.wav", &d), 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d, uint64_t(c.want));
        EXPECT_NE(log.find(std::string("/mnt/sdcard/len.wav ") + c.text), std::string::npos) << log;
    }
    EXPECT_EQ(decode_get_duration(nullptr), 0);
    uint64_t d = 0;
    EXPECT_EQ(get_file_duration("/mnt/sdcard/none.wav", &d), -1);
    // A failure overwrites the result with the largest value, so a caller that ignores the return
    // code does not read a plausible length of 0.
    EXPECT_EQ(d, UINT64_MAX);
}

TEST_F(DecoderDemuxerTest, FilesWithoutPlayableStreamsAreRefused) {
    ASSERT_TRUE(play::write_text_only_mp4(host("/mnt/sdcard/text.mp4")));
    root.write("/mnt/sdcard/noise.mp4", std::string(5000, '\x5a'));
    play::Mp4Options o;
    ASSERT_TRUE(play::write_mp4(host("/mnt/sdcard/whole.mp4"), o));
    std::vector<uint8_t> whole = play::read_file(host("/mnt/sdcard/whole.mp4"));
    root.write("/mnt/sdcard/cut.mp4", std::string(whole.begin(), whole.begin() + long(whole.size() / 3)));
    // The text-only file opens but has no stream to play, hence its own error code and message;
    // the others must already fail at opening. The last path climbs out of the card's folder with
    // "..".
    struct Case {
        const char* path;
        int want;           // 0: any negative error
        const char* message;
    } cases[] = {
        {"/mnt/sdcard/text.mp4", AVERROR(EINVAL), "Could not find audio or video stream in the input, aborting"},
        {"/mnt/sdcard/missing.mp4", 0, "Could not open source file /mnt/sdcard/missing.mp4"},
        {"/mnt/sdcard/noise.mp4", 0, "Could not open source file /mnt/sdcard/noise.mp4"},
        {"/mnt/sdcard/../../etc/asound.conf", 0, "Could not open source file"},
    };
    for (const Case& c : cases) {
        DecoderDemuxer dd;
        testing::internal::CaptureStderr();
        int ret = dd.init(c.path, 0);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.want)
            EXPECT_EQ(ret, c.want) << c.path;
        else
            EXPECT_LT(ret, 0) << c.path;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.path << ": " << log;
    }
    // A recording cut short opens (its index is gone) or fails cleanly; it never crashes.
    void* ctx = nullptr;
    // Both outcomes of the open are accepted, and so is any result of the decode. h starts zeroed
    // so that the release after a failed decode has defined contents to look at.
    if (decode_init_context(&ctx, "/mnt/sdcard/cut.mp4") == 0) {
        DataBuffer_VPU_t h = {};
        int w, hgt, cw, ch;
        AVPixelFormat fmt;
        decode_one_video_frame(ctx, &h, &w, &hgt, &cw, &ch, &fmt);
        vpu_image_release(&h);
    }
    decode_deinit_context(&ctx);
    // The null context must be refused before any of the null output pointers is written.
    EXPECT_EQ(decode_one_video_frame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(DecoderDemuxerTest, CraftedFilesOnTheCardCannotLeadToOtherFiles) {
    play::Mp4Options o;
    // The script and the playlist name good.mp4 without a folder, so it must lie beside them.
    ASSERT_TRUE(play::write_mp4(host("/mnt/sdcard/Drive/good.mp4"), o));
    struct Case {
        const char* name;
        const char* content;
    } cases[] = {
        {"concat script", "ffconcat version 1.0\nfile good.mp4\n"},
        {"playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ngood.mp4\n#EXT-X-ENDLIST\n"},
    };
    for (const Case& c : cases) {
        root.write("/mnt/sdcard/Drive/evil.mp4", c.content);
        // FFmpeg left to itself follows the file to good.mp4.
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(avformat_open_input(&ic, host("/mnt/sdcard/Drive/evil.mp4").c_str(), nullptr, nullptr), 0) << c.name;
        avformat_find_stream_info(ic, nullptr);
        // This is the control: finding a video stream proves that the crafted file really leads to
        // good.mp4. Without it, the refusals below would also pass for a file that is merely
        // malformed.
        EXPECT_GE(av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), 0) << c.name;
        avformat_close_input(&ic);
        DecoderDemuxer dd;
        testing::internal::CaptureStderr();
        EXPECT_LT(dd.init("/mnt/sdcard/Drive/evil.mp4", 0), 0) << c.name;
        testing::internal::GetCapturedStderr();
        uint64_t d = 0;
        testing::internal::CaptureStderr();
        // The duration query is a separate way to open a file and must refuse it as well.
        EXPECT_EQ(get_file_duration("/mnt/sdcard/Drive/evil.mp4", &d), -1) << c.name;
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(DecoderDemuxerTest, FirstPictureEqualsFfmpegsOwnDecode) {
    struct Case {
        // The coded size is the picture size rounded up to a multiple of 16: 1080 gives 1088, 100
        // gives 112 and 60 gives 64. The second case pads both rows and columns.
        int w, h, coded_w, coded_h;
        bool audio;
    } cases[] = {
        {1920, 1080, 1920, 1088, true},
        {100, 60, 112, 64, false},
    };
    for (const Case& c : cases) {
        play::Mp4Options o;
        o.width = c.w;
        o.height = c.h;
        o.frames = 3;
        o.audio = c.audio;
        ASSERT_TRUE(play::write_mp4(host("/mnt/sdcard/Drive/rec.mp4"), o));
        void* ctx = nullptr;
        ASSERT_EQ(decode_init_context(&ctx, "/mnt/sdcard/Drive/rec.mp4"), 0);
        DataBuffer_VPU_t h = {};
        int w = 0, hgt = 0, cw = 0, ch = 0;
        AVPixelFormat fmt = AV_PIX_FMT_NONE;
        ASSERT_EQ(decode_one_video_frame(ctx, &h, &w, &hgt, &cw, &ch, &fmt), 0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(hgt, c.h);
        EXPECT_EQ(cw, c.coded_w);
        EXPECT_EQ(ch, c.coded_h);
        EXPECT_EQ(fmt, AV_PIX_FMT_NV12);
        ASSERT_GT(h.image_buf.phy_fd, 0);
        ASSERT_GE(h.image_buf.buf_size, size_t(cw) * ch * 3 / 2);
        std::string picture;
        // Rows lie cw bytes apart but only w of them are picture, so the padding is cut row by
        // row. For 100x60, this takes 60 rows of 100 bytes at steps of 112.
        for (int y = 0; y < hgt; ++y) picture.append(reinterpret_cast<char*>(h.image_buf.vir_addr) + y * cw, size_t(w));
        // The chroma plane starts after the coded height, not the visible one: at 112 * 64 = 7168
        // for the small picture. Its 30 rows of 100 bytes bring the total to 9000, which is 100 *
        // 60 * 3 / 2.
        const uint8_t* uv = h.image_buf.vir_addr + size_t(cw) * ch;
        for (int y = 0; y < hgt / 2; ++y) picture.append(reinterpret_cast<const char*>(uv) + y * cw, size_t(w));
        // Only now may the buffer go back, as the picture has been copied out of it.
        vpu_image_release(&h);
        decode_deinit_context(&ctx);
        const std::string ref = play::run_text("ffmpeg -v error -i '" + host("/mnt/sdcard/Drive/rec.mp4") +
                                               "' -frames:v 1 -pix_fmt nv12 -f rawvideo -");
        // Catches an ffmpeg run that failed or printed something else before the contents are
        // compared.
        ASSERT_EQ(ref.size(), size_t(c.w) * c.h * 3 / 2) << c.w;
        // A plain truth check keeps a mismatch from printing both pictures, about 3 MB each at
        // 1920x1080.
        EXPECT_TRUE(picture == ref) << c.w << "x" << c.h << ": the pictures differ";
    }
}

TEST_F(DecoderDemuxerTest, AudioOrVideoCanBeLeftOut) {
    play::Mp4Options o;
    o.frames = 10;
    o.audio = true;
    ASSERT_TRUE(play::write_mp4(host("/mnt/sdcard/Drive/av.mp4"), o));
    struct Case {
        unsigned flag;
        // Audio is bounded by a range because the test does not fix how many frames the sound is
        // coded into; video must match the 10 written frames exactly.
        int min_audio, max_audio, video;
    } cases[] = {
        {DecoderDemuxer::kVideoDisabled, 5, 100, 0},
        {DecoderDemuxer::kAudioDisabled, 0, 0, 10},
    };
    for (const Case& c : cases) {
        DecoderDemuxer dd;
        ASSERT_EQ(dd.init("/mnt/sdcard/Drive/av.mp4", c.flag), 0);
        // The stream description stays complete whichever kind is left out: the width is known
        // with video disabled, and the sample rate with audio disabled.
        EXPECT_EQ(dd.get_info().width, 320);
        EXPECT_EQ(dd.get_info().stream_frame_rate, 30);
        EXPECT_EQ(dd.get_info().audio_sample_rate, 16000);
        AVFrame* f = av_frame_alloc();
        int audio = 0, video = 0;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 1000 && !dd.is_finished(); ++i) {
            // Fresh for each read, so a round without a picture does not release the previous
            // round's buffer again.
            DataBuffer_VPU_t h = {};
            int got = 0, is_video = 0;
            dd.read_and_decode_one_frame(&h, f, &got, &is_video);
            if (got) (is_video ? video : audio)++;
            vpu_image_release(&h);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(dd.is_finished()) << c.flag;
        EXPECT_GE(audio, c.min_audio) << c.flag;
        EXPECT_LE(audio, c.max_audio) << c.flag;
        EXPECT_EQ(video, c.video) << c.flag << ": the drain gives the last picture";
        av_frame_free(&f);
    }
}
