#pragma once
// Recording control of the camera list: start and stop of the recording files, event and
// next files, the live-stream transfer of a camera to a URL, motion detectors, bit rate,
// sound, time-lapse, photos and the stamp of recorded video. Every operation walks the
// camera list under its lock (for reading; the photo end for writing) and sends commands
// to the recorders, which run them with the camera's next frame; the stop commands block
// the caller until they ran (or until the recorder has run no frame for its bound).
// Callers: the API facade and the tasks above, the phone link; any thread.

#include "camera/video_record.h"
#include "media/motion_detection/vpu_md_processor.h"

class EncodeHandler;

// ---- Recording files

// Starts recording: the front recorder gets the rear one as second video and writes the
// file with the shared microphone. 0 (state 2), or -1 when nothing records or the list is
// empty (state unchanged).
int video_record_startrec();
// Stops every recording camera (state 1); returns once their files are closed.
void video_record_stoprec();
void video_record_stoprec_nosync();
// Stops one camera's recording (encoder, file, microphone, bit 1); nothing unless it has a
// recorder and bit 1.
void stop_record(Video* video);
// The recorder's stop callback: makes the rear camera's encode unit run once without a
// frame, so that the stop runs even without a signal.
void invoke_fake_buffer_ready(void* video);
// The first ISP camera's recorder, when it records, switches to an event file of the folder
// type / to the next file. 0.
int video_collision_startrec(int type);
int video_next_startrec();
void video_record_savefile();
void video_record_blocknotify(int prev_num, int later_num);
void video_record_reset_bitrate();
// 0 mutes the microphone and every recorder; 1 and any other value unmute.
void video_record_setaudio(int flag);
void video_record_set_timelapseint(unsigned int val);

void video_record_switch_next_recfile(char* filename);
void video_record_stop_savecache();
void video_record_start_cache(int sec);
void video_record_stop_cache();
void video_record_attach_user_muxer(void* muxer);
void video_record_detach_user_muxer(void* muxer);
void video_record_update_license(char* src);

// ---- Live stream

// Starts the live stream of the camera with that device id (after stopping every other).
void video_record_start_ts_transfer(char* url, int device_id);
// Stops the live stream of every camera.
void video_record_stop_ts_transfer(unsigned int sync);
// One camera's stop (bit 2): the stream and its audio.
void stop_ts_transfer(Video* video);
// The stop, then both scaled encoders deleted.
void video_ts_deinit(Video* video);

// ---- Motion detectors

int video_record_attach_user_mdprocessor(VPUMDProcessor* processor, MDAttributes* attributes);
int vexmora_video_record_attach_mdprocessor(int type, VPUMDProcessor* processor, MDAttributes* attributes);
int video_record_detach_user_mdprocessor(VPUMDProcessor* processor);
int video_record_rate_change(VPUMDProcessor* processor, int low_frame_rate);

// ---- Photos

// Arms a shot of num pictures on every camera whose graph takes photos. 0, or -1 for an
// empty list; with no camera armed the photo end is reported at once.
int video_record_takephoto(unsigned int num);

// ---- Stamp of recorded video and photos

// Renders the time glyphs into every valid camera's stamps (the spare buffer, which then
// becomes the current one, only after a good render).
void video_record_update_time(unsigned int* src, unsigned int srclen);
void video_record_update_osd_num_region(int onoff, unsigned int mark);
void video_record_watermark_refresh();

// ---- Recording data

// The recorder's per-frame data: the sensor record in the first 32 bytes.
void vexmora_dat_callback(EncodeHandler* handler, unsigned char* buf);
