#pragma once
// The vocabulary of the tasks: the command codes that travel in task messages and in the
// locked command queues of the encoder-control and device tasks, with the constants they
// carry. The queue keys, CMD_NOTIFY, CMD_POWEROFF, the event identifiers and their target
// types, CMD_QUIT, the power-off reasons, the operating states and recording modes and the
// file-manager event codes are defined once by the lower layers and only gathered here, so
// that the GUI and the phone link include one header. Constants only.
//
// Command codes are grouped by receiver in their second byte: 0x10000xx framework,
// 0x20000xx notifications (main and GUI), 0x21000xx encoder control, 0x22000xx main task,
// 0x23010xx device. A command no branch of its receiver names is ignored.

#include "framework/api/api_types.h"
#include "framework/base/Message.h"
#include "framework/settings/Environment.h"
#include "framework/system/SystemQuit.h"
#include "fsmanage/fs_storage.h"

// ---- Framework: every task.
constexpr int CMD_DEBUG = 0x1000003;   // logs "CMD_DEBUG"

// ---- Notifications. CMD_NOTIFY (api_types.h): p0 msg_id, p1 target type, p2 and p3 the
// event's arguments. CMD_CAMCHANGED to the main task: p0 1 connected or 0 removed, p1 the
// video type; to the GUI: p0 MSG_CAMCHANGED, p1 0, p2 the status, p3 the video type.
constexpr int CMD_CAMCHANGED = 0x2000008;

// ---- Encoder-control task, posted.
constexpr int CMD_ENCORD_SETMODE = 0x2100001;      // p0 a UI mode for api_change_mode
constexpr int CMD_ENCORD_START = 0x2100002;        // start the camera pipeline and recording
constexpr int CMD_ENCORD_STOP = 0x2100003;         // stop the pipeline
constexpr int CMD_ENCORD_RESTART = 0x2100004;      // de-initialise and initialise again
constexpr int CMD_ENCORD_CAMCHANGED = 0x2100006;   // p0 status, p1 video type
constexpr int CMD_ENCORD_BUFFER_READY = 0x2100007; // p0 1 ready, 0 not
// Encoder-control task, queued with QMessage (one parameter).
constexpr int CMD_ENCORD_OPER = 0x2100008;         // an operating-state request: 0, 0x11, 0x12, 0x13
constexpr int CMD_ENCORD_COLLISION = 0x2100009;    // 0
constexpr int CMD_ENCORD_MOTION = 0x210000a;       // the motion flag, 1 or 0
constexpr int CMD_ENCORD_CAMCORDER = 0x210000b;    // 0: the manual event

// ---- Main task (CMD_PIP, of this group's numbers, goes to the encoder-control task).
constexpr int CMD_FORMAT = 0x2200008;        // p0 nonzero: factory format
constexpr int CMD_DISPLAY = 0x2200009;       // p0
constexpr int CMD_PIP = 0x2200010;           // encoder control: logs "CMD_PIP"
constexpr int CMD_TAKEPHOTO = 0x2200011;
// CMD_POWEROFF (api_types.h) = 0x2200012: p0 a SYSTEM_QUIT_REASON.
constexpr int CMD_ADAS = 0x2200013;          // logs "CMD_ADAS"
constexpr int CMD_OPER_CHANGE = 0x2202015;   // p0 an operating-state request

// ---- Device task, posted (CMD_DEV_SDCARD is also queued, with 0, at start).
constexpr int CMD_DEV_SDCARD = 0x2301001;          // p0 1 inserted, 0 removed
constexpr int CMD_DEV_SDMOUNT = 0x2301002;         // p0 the mount result
constexpr int CMD_DEV_USB = 0x2301003;             // p0 1 connected, 0 disconnected
constexpr int CMD_DEV_BATTERY = 0x2301004;         // p0 percent
constexpr int CMD_DEV_AC = 0x2301005;              // p0 the adapter's online flag
constexpr int CMD_DEV_DISPLAY = 0x2301007;         // p0, p1: HDMI or composite output
constexpr int CMD_DEV_WIFI = 0x2301008;            // p0
constexpr int CMD_DEV_POWERKEY = 0x2301009;        // p0 0 down, 1 up
constexpr int CMD_DEV_VOLTAGE = 0x230100a;         // p0
constexpr int CMD_DEV_RECORD_SAMPLE = 0x230100b;   // record 2 s of microphone sound
constexpr int CMD_DEV_PLAY_SAMPLE = 0x230100c;     // play the recorded sample
constexpr int CMD_DEV_SOUND_TEST = 0x230100d;      // speaker and microphone test

// ---- p2 of MSG_ADAS_CATION: the kind of driver-assistance warning.
enum {
    ADAS_LDWS = 1,
    ADAS_FCWS = 2,
    ADAS_FVDW = 3,
    ADAS_LDWS_RIGHT = 4,
};

// The peers (GUI, phone link) and the stored event log rely on these numbers.
static_assert(CMD_QUIT == 0x1000001 && CMD_NOTIFY == 0x2000001 && CMD_POWEROFF == 0x2200012,
              "codes of the lower layers");
static_assert(TASK_KEY_MAIN == 10000 && TASK_KEY_GUI == 10010 && TASK_KEY_DEVICE == 10020 &&
              TASK_KEY_ENDECODER == 10030, "task queue keys");
static_assert(SYSTEM_QUIT_REASON_NOSDCARD == 8 && SS_OPER_TOPLAYER == 0x14 && ENV_MODE_TOMANUAL == 0x1400 &&
              FREE_SPACE == 14 && MSG_NOSAME_NAND_AND_SYS == 115, "shared enumerations");
