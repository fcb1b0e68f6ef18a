/*
 * Turns one change event into its "CMD_CB_" text. The entry point drops events for other targets,
 * writes the prefix behind what the buffer already holds, and asks event_text for the rest. That
 * function searches three tables, for worded values, on/off tests and fixed texts, before a switch
 * handles the events that need formatting, a stored setting or a pointer argument. Its result says
 * whether the text follows the prefix, replaces the whole buffer or ends the work unprinted, and
 * put does the bounded writing.
 */
#include "link/legacy/wifi_msg_manager.h"

#include "board/clock.h"
#include "framework/api/api_types.h"
#include "framework/parameter/parameter.h"
#include "link/legacy/photo_rows.h"
#include "link/legacy/tcp_func.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
constexpr int kPlatePieces = 8;
constexpr int kPlatePieceSize = 3;
constexpr size_t kModeTextMax = 255;

// One value and its text. Table rows have room for eight; the slots a row leaves out are
// zero-filled, with a null word.
struct Word {
    intptr_t value;
    const char* word;
};

// A label and the word its value picks; a value not listed leaves the label alone.
struct WordEvent {
    int id;
    const char* label;
    Word words[8];
};

// The values are the event's raw p1, not positions: exposure 3 gives "Exposure:0", and a video
// length of -1 gives "Videolength:infinite".
const WordEvent kWordEvents[] = {
    {MSG_VIDEO_TIME_LENGTH, "Videolength:", {{60, "1min"}, {180, "3min"}, {300, "5min"}, {-1, "infinite"}}},
    {MSG_SET_WHITE_BALANCE,
     "WhiteBalance:",
     {{0, "auto"}, {1, "Daylight"}, {2, "fluocrescence"}, {3, "cloudysky"}, {4, "tungsten"}}},
    {MSG_SET_BACKLIGHT, "Bright:", {{150, "low"}, {200, "middle"}, {250, "hight"}}},
    {MSG_SET_PIP, "PIP:", {{0, "OFF"}, {1, "ON"}}},
    {MSG_SET_EXPOSURE, "Exposure:", {{0, "-3"}, {1, "-2"}, {2, "-1"}, {3, "0"}, {4, "1"}}},
    {MSG_SET_FREQ, "Frequency:", {{1, "50HZ"}, {2, "60HZ"}}},
    {MSG_VIDEO_AUTO_RECODE, "BootRecord:", {{1, "ON"}, {0, "OFF"}}},
    {MSG_COLLISION_LEVEL, "Collision:", {{0, "CLOSE"}, {1, "L"}, {2, "M"}, {3, "H"}}},
    {MSG_VIDEO_QUAITY, "QUAITY:", {{9, "HIGH"}, {7, "MID"}, {5, "LOW"}}},
    {MSG_VIDEO_CVBSOUT, "CVBSOUT:", {{0, "LCD"}, {2, "PAL"}, {3, "NTSC"}}},
    {MSG_SET_LANGUAGE, "Language:", {{0, "English"}, {1, "Chinese"}}},
    {MSG_VIDEO_MIC_ONOFF, "RecordAudio:", {{1, "ON"}, {0, "OFF"}}},
    {MSG_VIDEO_SET_MOTION_DETE, "MotionDetection:", {{1, "ON"}, {0, "OFF"}}},
    {MSG_SET_VIDEO_DVS_ONOFF, "DVS:", {{0, "OFF"}, {1, "ON"}}},
};

// ON when the test on p1 holds, else OFF.
struct FlagEvent {
    int id;
    const char* label;
    bool (*on)(intptr_t p1);
};

// The tests differ on purpose-built values: with p1 = 2, 3DNR reads ON but IDC reads OFF, and
// AUTOOFF_SCREEN is OFF for -1 alone, so 0 gives ON there.
const FlagEvent kFlagEvents[] = {
    {MSG_SET_3DNR, "3DNR:", [](intptr_t p) { return p != 0; }},
    {MSG_LEAVECARREC_ONOFF, "LeaveCarRec:", [](intptr_t p) { return p != 0; }},
    {MSG_VIDEO_IDC, "IDC:", [](intptr_t p) { return p == 1; }},
    {MSG_VIDEO_FLIP, "FLIP:", [](intptr_t p) { return p == 1; }},
    {MSG_VIDEO_AUTOOFF_SCREEN, "AUTOOFF_SCREEN:", [](intptr_t p) { return p != -1; }},
    {MSG_VIDEO_MARK_ONOFF, "DataStamp:", [](intptr_t p) { return p != 0; }},
    {MSG_VIDEO_ADAS_ONOFF, "ADAS:", [](intptr_t p) { return p == 1; }},
};

// Texts that do not depend on the arguments.
struct FixedEvent {
    int id;
    const char* text;
};

const FixedEvent kFixedEvents[] = {
    {MSG_SDCARDFORMAT_START, "Format:Start"},
    {MSG_VIDEO_REC_START, "StartRec"},
    {MSG_VIDEO_REC_STOP, "StopRec"},
    {MSG_SET_VIDEO_DVS_CALIB, "DVS_CALIB:START"},
    {MSG_MODE_CHANGE_VIDEO_NORMAL_NOTIFY, "GET_MODE:RECORDING&OFF"},
    {MSG_MODE_CHANGE_PHOTO_NORMAL_NOTIFY, "GET_MODE:PHOTO&OFF"},
};

// Indexed directly by p2 of MSG_MODE_CHANGE_NOTIFY, so the order is part of the text's meaning:
// inserting a word shifts all later modes.
const char* const kModeWords[] = {"RECORDING&OFF", "PHOTO&OFF", "EXPLORER",      "PREVIEW",
                                  "PLAY",          "USBDIALOG", "USBCONNECTION", "SUSPEND"};

// The null test must stay. A video length of 0 would otherwise match a zero-filled slot and return
// a null pointer, which cannot be appended to a string; instead it gives "Videolength:" with no
// word.
const char* word_for(const WordEvent& e, intptr_t p1) {
    for (const Word& w : e.words)
        if (w.word && w.value == p1) return w.word;
    return "";
}

// Uses the program's clock in local time. struct tm counts years from 1900 and months from 0,
// hence the two additions.
std::string local_time_text() {
    const time_t now = board_time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char text[64];
    snprintf(text, sizeof text, "Time:%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The argument matters only when it is the text "OFF"; otherwise the plate comes from the
// parameter store, and is empty when its flag is off.
std::string plate_text(intptr_t p1) {
    const char* arg = reinterpret_cast<const char*>(p1);
    if (arg && strcmp(arg, "OFF") == 0) return "OFF";
    if (!parameter_get_licence_plate_flag()) return "";
    const char* plate = parameter_get_licence_plate();
    std::string text;
    for (int i = 0; plate && i < kPlatePieces; ++i) {
        // The plate lies in eight 3-byte slots, each read for at most two bytes. Slots holding
        // "AB", "1" and "2" join to "AB12", since an empty or short slot adds only what it has.
        const char* piece = plate + i * kPlatePieceSize;
        text.append(piece, strnlen(piece, kPlatePieceSize - 1));
    }
    return text;
}

// format must hold exactly one %lld conversion, matching the long long passed here; the result is
// cut at 255 characters.
std::string number_text(const char* format, long long value) {
    char text[kModeTextMax + 1];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The 1-based row of the photo size table equal to the given size; 0 when none is.
int photo_row(const photo_param* size) {
    const PhotoRows rows = photo_rows();
    for (int i = 0; i < rows.count; ++i)
        if (rows.table[i].width == size->width && rows.table[i].height == size->height) return i + 1;
    return 0;
}

// kWhole texts bring their own "CMD_CB_" and discard whatever the buffer held. After kStop any
// partial text is still written, but nothing is printed.
enum class Built { kAppend, kWhole, kStop };

// The text after "CMD_CB_" (kAppend), the whole text (kWhole) or nothing more (kStop).
Built event_text(int id, intptr_t p1, intptr_t p2, size_t room, std::string* out) {
    for (const WordEvent& e : kWordEvents)
        if (e.id == id) {
            *out = std::string(e.label) + word_for(e, p1);
            return Built::kAppend;
        }
    for (const FlagEvent& e : kFlagEvents)
        if (e.id == id) {
            *out = std::string(e.label) + (e.on(p1) ? "ON" : "OFF");
            return Built::kAppend;
        }
    for (const FixedEvent& e : kFixedEvents)
        if (e.id == id) {
            *out = e.text;
            return Built::kAppend;
        }
    switch (id) {
    case MSG_SET_SYS_TIME: *out = local_time_text(); return Built::kAppend;
    // p1 counts from 0 and the text from 1, so p1 = 0 gives "CMD_CB_FrontCamera:front1".
    case MSG_VIDEO_FRONT_REC_RESOLUTION:
        *out = number_text("CMD_CB_FrontCamera:front%lld", static_cast<long long>(p1) + 1);
        return Built::kWhole;
    case MSG_VIDEO_BACK_REC_RESOLUTION:
        *out = number_text("CMD_CB_BackCamera:back%lld", static_cast<long long>(p1) + 1);
        return Built::kWhole;
    case MSG_SET_PHOTO_RESOLUTION: {
        const photo_param* size = reinterpret_cast<const photo_param*>(p1);
        if (!size || !photo_rows().table) return Built::kStop;
        const int row = photo_row(size);
        if (row == 0) return Built::kStop;
        *out = number_text("CMD_CB_Photo_Quality:%lld", row);
        return Built::kWhole;
    }
    case MSG_VIDEO_LICENSE_PLATE: *out = "LICENCE_PLATE:" + plate_text(p1); return Built::kAppend;
    case MSG_SDCARDFORMAT_NOTIFY: *out = p1 == 0 ? "Format:Finish" : "Format:Fault"; return Built::kAppend;
    case MSG_VIDEO_SET_ABMODE:
        // Outside 0 to 2 the text stays empty but the result is still kAppend, so the bare prefix
        // is printed.
        if (p1 < 0 || p1 > 2) return Built::kAppend;
        *out = std::string("RecordMode:") + (p1 == 0 ? "Front" : p1 == 1 ? "Rear" : "Double");
        return Built::kAppend;
    case MSG_SET_KEY_TONE:
        *out = number_text("CMD_CB_KeyTone:%lld", static_cast<long long>(p1));
        return Built::kWhole;
    case MSG_ACK_VIDEO_DVS_CALIB: *out = p1 == 0 ? "DVS_CALIB:SUCCESS" : "DVS_CALIB:FAULT"; return Built::kAppend;
    // The interval comes from the parameter store at this moment, not from p1; the burst count
    // below works the same way.
    case MSG_MODE_CHANGE_TIME_LAPSE_NOTIFY:
        *out = number_text("CMD_CB_GET_MODE:LAPSE&%lld", parameter_get_time_lapse_interval());
        return Built::kWhole;
    case MSG_MODE_CHANGE_PHOTO_BURST_NOTIFY:
        *out = number_text("CMD_CB_GET_MODE:BURST&%lld", parameter_get_photo_burst_num());
        return Built::kWhole;
    case MSG_MODE_CHANGE_NOTIFY:
        *out = "GET_MODE:";
        // The label is set before this check, so a mode outside 0 to 7 leaves "CMD_CB_GET_MODE:"
        // in the buffer.
        if (p2 < 0 || p2 >= static_cast<intptr_t>(sizeof kModeWords / sizeof kModeWords[0])) return Built::kStop;
        *out += kModeWords[p2];
        return Built::kAppend;
    case MSG_GPS_RAW_INFO: {
        const char* gps = reinterpret_cast<const char*>(p1);
        // Without a live client, or with a null text, only the prefix is written.
        if (get_live_client_num() < 1 || !gps) return Built::kAppend;
        // The receiver's text is read no further than the room left for it.
        *out = "GPS_UPDAYA:";
        // strnlen keeps the read inside room even if no terminator comes. With an empty buffer
        // room is 1016, and since the label takes 11 bytes, put keeps at most 1005 bytes of the
        // GPS text.
        out->append(gps, strnlen(gps, room));
        return Built::kAppend;
    }
    default: return Built::kStop;
    }
}

// at must not exceed kWifiMsgSize - 1, or the unsigned subtraction wraps; the callers get it from
// a capped strnlen or pass 0. At 1023 nothing is copied and only the terminator is rewritten.
void put(char* buff, size_t at, const std::string& text) {
    const size_t n = text.size() < kWifiMsgSize - 1 - at ? text.size() : kWifiMsgSize - 1 - at;
    memcpy(buff + at, text.data(), n);
    buff[at + n] = '\0';
}
}  // namespace

void vexmora_wifi_msg_manager_cb(public_message* msg, intptr_t p1, intptr_t p2, char* buff) {
    if (!buff) return;
    const int id = msg ? static_cast<int>(msg->id) : 0;
    // This comes before any write, which is what leaves the buffer untouched for other targets.
    if (msg && msg->type != TYPE_WIFI && msg->type != TYPE_BROADCAST) return;
    if (id == MSG_SET_VIDEO_DVS_ONOFF) printf("get MSG_SET_VIDEO_DVS_ONOFF\n");
    const size_t used = strnlen(buff, kWifiMsgSize - 1);
    put(buff, used, "CMD_CB_");
    // Measured again because put may have cut the prefix in a nearly full buffer.
    const size_t after = strnlen(buff, kWifiMsgSize - 1);
    std::string text;
    switch (event_text(id, p1, p2, kWifiMsgSize - 1 - after, &text)) {
    case Built::kStop:
        if (!text.empty()) put(buff, after, text);
        return;
    case Built::kWhole: put(buff, 0, text); break;
    case Built::kAppend: put(buff, after, text); break;
    }
    printf("%s: write msg = %s\n", __func__, buff);
}
