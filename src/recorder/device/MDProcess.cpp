#include "recorder/device/MDProcess.h"

#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <mutex>

namespace {
constexpr const char* kPath = "vexmora/device/MDProcess";
constexpr int kCameraIsp = 3;
constexpr int kCameraCif = 4;
constexpr int kParkRearOff = 1;   // parkRearOn 1: the rear camera is not recorded while parked

// Changed 16x16 blocks per frame that count as movement, by the parking motion setting.
struct Sensitivity {
    int cif;
    int isp;
};
constexpr Sensitivity kSensitivity[] = {{120, 12}, {80, 8}, {40, 4}, {30, 3}, {20, 2}};
constexpr int kSensitivityDefault = 1;

MDAttributes ispMDAttr = {0, 0, 500, 5, 1, 5};
MDAttributes cifMDAttr = {0, 0, 500, 5, 1, 5};
// Each holds the creator's reference of its processor (the recorder takes its own).
CMDProcess* pIspMDProcess = nullptr;
CMDProcess* pCifMDProcess = nullptr;
std::mutex g_AttachMutex;

// The 3-bit setting has three values past the table; they mean what the default means.
const Sensitivity& sensitivity(int index) {
    constexpr int count = static_cast<int>(sizeof kSensitivity / sizeof kSensitivity[0]);
    return kSensitivity[index >= 0 && index < count ? index : kSensitivityDefault];
}

void attach(CMDProcess*& slot, int camera, MD_Result_CallBack cb, MDAttributes* attr) {
    if (slot) return;
    slot = new CMDProcess();
    slot->register_result_cb(cb, nullptr);
    vexmora_video_record_attach_mdprocessor(camera, slot, attr);
}

void detach(CMDProcess*& slot) {
    if (!slot) return;
    video_record_detach_user_mdprocessor(slot);
    slot->unref();
    slot = nullptr;
}

// Whether a verdict becomes a motion request: only movement seen while a continuous parking
// file is written, with the buffers ready and the encoder-control task there.
bool motion_request_wanted(const MDResult& result, bool rear) {
    const SysStatus* status = getSysStatus();
    const SysNandParam* nand = getNandConfig();
    if (isOperDrive()) return false;
    if (!status->bufferReady || !result.change) return false;
    if (Environment::GetMode() != ENV_MODE_PARK) return false;
    if (nand->parkTimelapse != 0) return false;
    if (rear && nand->parkRearOn == kParkRearOff) return false;
    return CMainTask::GetEncoder() != nullptr;
}

void request_motion(const MDResult& result, bool rear) {
    if (!motion_request_wanted(result, rear)) return;
    DBG_INFO(kPath, "%s: motion trigger", rear ? "cif" : "isp");
    if (CEndecoder* encoder = CMainTask::GetEncoder()) encoder->QMessage(CMD_ENCORD_MOTION, 0);
}
}  // namespace

int CMDProcess::push_mv_data(void* mv_data, void* raw_yuv, size_t size) {
    return VPUMDProcessor::push_mv_data(mv_data, raw_yuv, size);
}

int CMDProcess::simple_process(void* mv_data) { return VPUMDProcessor::simple_process(mv_data); }

int AttachMDProcess() {
    if (getSysStatus()->systemACC) return 0;
    std::lock_guard<std::mutex> lock(g_AttachMutex);
    const Sensitivity& s = sensitivity(getNandConfig()->sensMotion);
    ispMDAttr.detectPixcelCnt = s.isp;
    cifMDAttr.detectPixcelCnt = s.cif;
    attach(pIspMDProcess, kCameraIsp, isp_motion_callback, &ispMDAttr);
    attach(pCifMDProcess, kCameraCif, cif_motion_callback, &cifMDAttr);
    return 0;
}

int DetachMDProcess() {
    std::lock_guard<std::mutex> lock(g_AttachMutex);
    detach(pIspMDProcess);
    detach(pCifMDProcess);
    return 0;
}

void isp_motion_callback(MDResult result, void*) { request_motion(result, false); }

void cif_motion_callback(MDResult result, void*) { request_motion(result, true); }

