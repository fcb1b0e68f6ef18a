#pragma once
// What the tests of the driver-assistance logic and of the lane finder share: road pictures
// from the camera stand-in's scene, one search of the lane finder as the lane thread runs
// it, the settings and records of a fresh start, and readers of what a warning produces
// (the desktop's notices on the GUI task's queue, the prompts queued for the speaker).
// A binary that reads prompts defines audio_sync_play to call lane_fixture_played.

#include "camhal/synthetic_scene.h"
#include <gtest/gtest.h>
#include "framework/base/MsgQueue.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Sound.h"
#include "recorder/device/lanefind.h"
#include "recorder/device/lanefind_internal.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The road of 400 x 240 frames with lines crossing rows 188 and 128 at these x.
inline std::vector<uint8_t> road_frame(double lb, double lt, double rb, double rt, uint32_t n = 0) {
    std::vector<uint8_t> f(kLaneYuvSize);
    synthetic_render_road_nv12(f.data(), kLaneImageWidth, kLaneImageHeight, n, SceneRoad{lb, lt, rb, rt});
    return f;
}

// Settings, status and lane records of a fresh start, the calibration applied.
inline void lane_fresh_start() {
    resetSysParam();
    resetSysStatus();
    resetNandDefaults();
    Environment::m_ThermalLCDMode = 0;
    getSysStatus()->bufferReady = 1;
    lanefindResetRecords();
    ZOPH_preInit(2.0, 3.14159 / 180);
    clearImages();
    ZOPH_ResetAxis();
    ZOPH_MemoryClear();
}

// The stages and the line search of one frame, as the lane thread runs them; the line count.
inline int lane_search(const std::vector<uint8_t>& frame) {
    uint8_t* yuv = getYuvImage();
    memcpy(yuv, frame.data(), kLaneYuvSize);
    ZOPH_ColorWeight(kLaneImageWidth, kLaneImageHeight, yuv, yuv);
    ZOPH_gaussian(kLaneImageWidth, kLaneImageHeight, yuv, getGaussianImage());
    ZOPH_canny(kLaneImageWidth, kLaneImageHeight, getGaussianImage(), getCannyImage(), 30, 50);
    return ZOPH_houghline(getCannyImage(), 2.0, 3.14159 / 180, 10, 5, 1, kLaneMaxLines);
}

struct Notice {
    int command;
    intptr_t p[4];
    bool operator==(const Notice& o) const {
        return command == o.command && p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2] && p[3] == o.p[3];
    }
};

// The warning notice of a kind, as the desktop receives it.
inline Notice adas_notice(int kind) { return {CMD_NOTIFY, {MSG_ADAS_CATION, TYPE_WIFI, kind, 0}}; }

// Everything waiting on the GUI task's queue, taken off it.
inline std::vector<Notice> take_gui_notices() {
    CMsgQueue queue(TASK_KEY_GUI);
    std::vector<Notice> out;
    CMessage msg;
    while (queue.Peek(1) && queue.Read(&msg))
        out.push_back({msg.GetCommand(), {msg.GetParameter(0), msg.GetParameter(1), msg.GetParameter(2), msg.GetParameter(3)}});
    return out;
}

inline std::mutex& lane_fixture_mutex() {
    static std::mutex m;
    return m;
}

inline std::vector<std::string>& lane_fixture_prompts() {
    static std::vector<std::string> v;
    return v;
}

// Called by the binary's audio_sync_play.
inline int lane_fixture_played(const char* path) {
    std::lock_guard<std::mutex> lock(lane_fixture_mutex());
    const std::string p = path;
    lane_fixture_prompts().push_back(p.substr(p.rfind('/') + 1));
    return 0;
}

// Plays what the prompt queue holds and returns the prompt names played since the last call.
inline std::vector<std::string> take_prompts() {
    CSound::get()->Process(1);
    std::lock_guard<std::mutex> lock(lane_fixture_mutex());
    std::vector<std::string> out;
    out.swap(lane_fixture_prompts());
    return out;
}

// Standard output of a block of the test.
template <typename F>
std::string captured_stdout(F&& f) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
