#pragma once
// The camera list: one Video record per opened camera, in a doubly linked list in order of
// addition, under the read-write lock notelock. video_record_init probes the video nodes
// /dev/video0 to /dev/video29 and opens every configured camera: its HAL record, its
// live-stream and phone-preview encoders, its recorder (in record mode) and its own thread
// "video_record%d", which builds and starts the camera's graph, keeps it (the front camera
// checks its graph policy once a second) and finally tears the camera down and frees the
// record. video_record_deinit stops and joins every camera thread.
// Callers: video_record_init_lock once before the first video_record_init (the API facade at
// power-on); video_record_init and video_record_deinit from one thread at a time; every
// other operation from any thread. Every walk of the list of the camera API holds notelock,
// for writing where it changes the list or the preview positions.

#include "camera/video_record.h"
#include "camhal/cam_types.h"
#include "framework/parameter/parameter.h"

#include <atomic>
#include <pthread.h>

class AudioEncodeHandler;
class EncodeHandler;

// ---- Life of the list

// Initialises the list's lock and lets the HAL fill the camera inventory.
void video_record_init_lock();
void video_record_destroy_lock();
// Opens every configured camera with the request of its kind (front for the ISP camera, cif
// for the rear camera; back is not used here) and marks the list set up (state 1).
void video_record_init(video_param* front, video_param* back, video_param* cif);
// Stops every camera thread and joins them (state 0); black is kept for the preview. On a
// list that is not set up: "video record have been deinit!" and nothing else.
void video_record_deinit(unsigned black);
// Probes node id and, when it is a camera to open, adds it with its objects and thread. 0,
// or -1 (also for an id outside 0 to 29). With check_record_init set, -1 unless the list
// is set up; rec_immediately is not used.
int video_record_addvideo(int id, video_param* front, video_param* back, video_param* cif, int rec_immediately,
                          int check_record_init);
// Stops the camera's recording and live stream and signals its thread to end. 0.
int video_record_deletevideo(int deviceid);

// Calls the all-cameras-ready callback when the list is set up and every camera is valid.
void check_videos_ready();
// 1 when the list is set up and every camera is valid, else 0.
int vexmora_check_videos_ready();
using videos_inited_callback = void (*)(int record_mode);
void set_video_init_complete_cb(videos_inited_callback cb);
using rec_event_callback = void (*)(int cmd, void* msg0, void* msg1);
int REC_RegEventCallback(rec_event_callback cb);   // stored, never called; 0

// 0 cameras closed, 1 open and idle, 2 recording.
int video_record_get_state();
int video_record_get_list_num();

// The camera's recorder (audio from the shared microphone, threads on global_attr, muted
// when enableaudio is 0); null when it cannot be made.
EncodeHandler* create_encode_handler(Video* video, int width, int height);
// Unregisters the recorder from the microphone, deletes it and nulls the pointer.
void destroy_encode_handler(EncodeHandler*& handler);

// Whether the camera setting records this camera: 0 the front one, 1 the others, 2 both.
bool video_record_camera_selected(const Video* video);

// ---- State shared with the rest of the camera API

extern Video* video_list;   // head of the list; under notelock
extern pthread_rwlock_t notelock;

class CameraListReadLock {
public:
    CameraListReadLock() { pthread_rwlock_rdlock(&notelock); }
    ~CameraListReadLock() { pthread_rwlock_unlock(&notelock); }
    CameraListReadLock(const CameraListReadLock&) = delete;
    CameraListReadLock& operator=(const CameraListReadLock&) = delete;
};

class CameraListWriteLock {
public:
    CameraListWriteLock() { pthread_rwlock_wrlock(&notelock); }
    ~CameraListWriteLock() { pthread_rwlock_unlock(&notelock); }
    CameraListWriteLock(const CameraListWriteLock&) = delete;
    CameraListWriteLock& operator=(const CameraListWriteLock&) = delete;
};

extern std::atomic<int> video_rec_state;
// Cameras counted by recording starts, live transfers and motion detectors.
extern std::atomic<int> enablerec;
// The audio setting: 0 mutes every recorder and the microphone.
extern std::atomic<int> enableaudio;
// Threads of the recorders and live transfers: a 256 KiB stack. Valid from
// video_record_init to video_record_deinit.
extern pthread_attr_t global_attr;
// The one microphone of all recorders and live streams.
extern AudioEncodeHandler global_audio_ehandler;

// Set by video_record_init before the camera threads start, read by them.
extern bool with_mp;
extern bool with_sp;
extern bool with_adas;
extern bool disp_black;
extern int cif_id_num;
// The rear mirror as the rear camera's graph was built (cif_mirror) and as the camera API
// reports it (set_cif_mirror).
extern std::atomic<bool> cif_mirror;
extern std::atomic<bool> set_cif_mirror;
extern rk_cams_dev_info g_test_cam_infos;

// The camera thread's stack, like every thread the cameras start.
constexpr size_t kCameraThreadStack = 0x40000;
