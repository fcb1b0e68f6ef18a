#pragma once
// The camera pipeline's, the file player's and the storage hook's functions that the API
// facade and the tasks call, declared here with the signatures their modules give them until those
// modules' own headers are in the tree; then this header includes theirs instead. The
// facade's tests link a recording stand-in of their own in their place.

#include "framework/parameter/parameter.h"
#include "media/motion_detection/vpu_md_processor.h"

// ---- Camera list and camera threads.
void video_record_init_lock();
void video_record_destroy_lock();
// Opens every configured camera with its requested size and rate.
void video_record_init(video_param* front, video_param* back, video_param* cif);
// Stops and joins every camera thread; nonzero black blackens the preview.
void video_record_deinit(unsigned black);
int video_record_get_state();         // 0 no pipeline, 1 ready, 2 recording
int video_record_get_record_mode();   // 1 video, 0 photo
void video_record_set_record_mode(int mode);

// ---- Recording control.
int video_record_startrec();          // 0 or -1
void video_record_stoprec();
void video_record_stoprec_nosync();
void video_record_setaudio(int flag);
void video_record_start_cache(int sec);
void video_record_stop_cache();
void video_record_stop_ts_transfer(unsigned sync);
void video_record_switch_next_recfile(char* filename);
void video_record_reset_bitrate();
void video_record_set_timelapseint(unsigned val);
void video_record_update_osd_num_region(int onoff, unsigned mark);
// Switches every recording camera to an event file of a folder type (11, 12, 13).
int video_collision_startrec(int type);
void video_record_stop_savecache();
// The stamp's time text as glyph codes.
void video_record_update_time(unsigned int* src, unsigned int srclen);
int video_record_takephoto(unsigned int num);

// ---- Motion detectors on the recorders: camera type 3 the ISP, 4 the CIF camera.
int video_record_attach_user_mdprocessor(VPUMDProcessor* processor, MDAttributes* attributes);
int vexmora_video_record_attach_mdprocessor(int type, VPUMDProcessor* processor, MDAttributes* attributes);
int video_record_detach_user_mdprocessor(VPUMDProcessor* processor);

// ---- USB cameras' extension-unit controls.
enum {
    VEXMORA_UVC_MDSET = 6,
    VEXMORA_UVC_MDSET_MASK = 8,
    VEXMORA_UVC_MDRESULT = 9,
};
void vexmora_video_uvc_control(unsigned ctrl, int option, unsigned char* data);
// The user's noise level from the card, read when the file manager starts.
void video_record_get_user_noise();

// ---- Camera settings and queries.
int video_record_set_white_balance(int level);
int video_record_set_exposure_compensation(int level);
int video_record_set_power_line_frequency(int freq);
void video_dvs_enable(int on);
// Zero count rows, then copy the offered sizes of the camera kind into them. 0.
int video_record_get_front_resolution(video_param* rows, int count);
int video_record_get_back_resolution(video_param* rows, int count);
int video_record_get_cif_resolution(video_param* rows, int count);

// ---- File player.
int videoplay_deinit();
int videoplay_exit();
int videoplay_exit_vexmora(int action);

// ---- Storage settings hook: a registered callback (none in this system) gets (cmd, p0, p1).
int storage_setting_reg_event_callback(void (*call)(int cmd, int p0, int p1));
void storage_setting_event_callback(int cmd, int p0, int p1);
