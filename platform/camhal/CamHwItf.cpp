/*
 * Implements the device side of the synthetic cameras: the inventory, the checks on settings, and
 * the format trial that each kind of device adjusts through formatGranted. A device builds one
 * clock and hands it to its paths, so a rate change reaches them together. Setters record the call
 * before they check it, so refused values show up in the log too. Faults, the flip and the CIF and
 * USB formats come from the camhal_host functions, not from the device object.
 */
#include "camhal/CamHwItf.h"

#include "camhal/CamCifDevHwItf.h"
#include "camhal/CamIspDevHwItf.h"
#include "camhal/CamUSBDevHwItf.h"
#include "camhal/SceneClock.h"
#include "camhal/SyntheticPath.h"
#include "camhal/camhal_host.h"

#include <cstring>

namespace {

// Camera numbers of the scene (their tints).
constexpr int kIspCamera = 0;
constexpr int kCifCamera = kCamhalCifCamera;
constexpr int kUsbCamera = 2;

// Filled by getCameraInfos and pointed to by the caller's info->cam, so a later call rewrites the
// entries that an earlier inventory still points to.
rk_cam_video_input_infos g_Inputs[RK_CAM_MAX_NUM];

// Cuts text that is too long and still ends it with a null, as snprintf does for a non-zero size.
void set_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src); }

}  // namespace

int CamHwItf::getCameraInfos(rk_cams_dev_info* info) {
    if (!info) return -1;
    camhal_host_install_default_nodes();
    memset(info, 0, sizeof *info);
    memset(g_Inputs, 0, sizeof g_Inputs);
    // Slots are filled without gaps: with the ISP absent, the CIF camera takes entry 0 and
    // num_camers is 1.
    int n = 0;
    if (camhal_host_inventory_isp()) {
        set_text(info->isp_dev.video_node.card, sizeof info->isp_dev.video_node.card, "rkisp");
        set_text(info->isp_dev.video_node.path, sizeof info->isp_dev.video_node.path, "/dev/video0");
        // The entry points into the caller's info, so that structure must stay in place while the
        // entries are used. The name is written afterwards because this assignment replaces the
        // whole entry.
        g_Inputs[n] = {0, "", &info->isp_dev, RK_CAM_ATTACHED_TO_ISP};
        set_text(g_Inputs[n].name, sizeof g_Inputs[n].name, "synthetic-isp");
        info->cam[n] = &g_Inputs[n];
        ++n;
    }
    if (camhal_host_inventory_cif()) {
        rk_cif_dev_info& cif = info->cif_devs.cif_devs[0];
        set_text(cif.video_node.card, sizeof cif.video_node.card, "rkcif");
        set_text(cif.video_node.path, sizeof cif.video_node.path, "/dev/video1");
        info->cif_devs.count = 1;
        g_Inputs[n] = {0, "", &cif, RK_CAM_ATTACHED_TO_CIF};
        set_text(g_Inputs[n].name, sizeof g_Inputs[n].name, "synthetic-cif");
        info->cam[n] = &g_Inputs[n];
        ++n;
    }
    info->num_camers = n;
    return 0;
}

// At most two paths are made; slots beyond the device's count stay null, which is how getPath(1)
// comes back empty for CIF and USB. The kind is kept as a pointer, so it must outlive the device,
// as the string literals passed below do.
CamHwItf::CamHwItf(const char* kind, int camera, int paths, bool metadata) : m_Kind(kind) {
    m_Clock = std::make_shared<SceneClock>();
    for (int i = 0; i < paths && i < 2; ++i)
        m_Paths[i] = std::make_shared<SyntheticPath>(m_Clock, camera, metadata);
}

CamHwItf::~CamHwItf() {
    // A caller may still hold a path from getPath, so letting go of the pointers alone might not
    // end it.
    for (auto& p : m_Paths)
        if (p) p->stop();
}

std::shared_ptr<CamHwItf::PathBase> CamHwItf::getPath(int id) {
    if (id < 0 || id > 1) return nullptr;
    return m_Paths[id];
}

bool CamHwItf::initHw(int inputId) {
    camhal_host_record_call("%s initHw %d", m_Kind, inputId);
    // A negative input fails before the fault is asked for.
    if (inputId < 0 || camhal_host_take_fault(CAMHAL_FAIL_INIT)) return false;
    m_Inited = true;
    return true;
}

void CamHwItf::deInitHw() {
    camhal_host_record_call("%s deInitHw", m_Kind);
    // The paths are stopped but kept, so getPath still returns the same objects afterwards.
    for (auto& p : m_Paths)
        if (p) p->stop();
    m_Inited = false;
}

int CamHwItf::setAeMode(int mode) {
    camhal_host_record_call("%s setAeMode %d", m_Kind, mode);
    // The condition groups as (mode == 0 || mode == 1) ? 0 : -1.
    return mode == 0 || mode == 1 ? 0 : -1;
}

int CamHwItf::setAeBias(int bias) {
    camhal_host_record_call("%s setAeBias %d", m_Kind, bias);
    // Takes any value from -300 to 300, not just the steps listed in the header.
    return bias >= -300 && bias <= 300 ? 0 : -1;
}

int CamHwItf::setManualGain(double gain) {
    camhal_host_record_call("%s setManualGain %.2f", m_Kind, gain);
    // A NaN gain is refused as well, since its comparison is false.
    return gain >= 0.0 ? 0 : -1;
}

int CamHwItf::setFps(int numerator, int denominator) {
    camhal_host_record_call("%s setFps %d/%d", m_Kind, numerator, denominator);
    // The pair is a frame interval: 1/25 gives 25 frames per second. Zero or negative parts are
    // refused before they reach the clock, which keeps its old rate.
    if (numerator <= 0 || denominator <= 0) return -1;
    m_Clock->setRate(numerator, denominator);
    return 0;
}

int CamHwItf::setAntiBandMode(HAL_AE_FLK_MODE mode) {
    camhal_host_record_call("%s setAntiBandMode %d", m_Kind, mode);
    return mode >= HAL_AE_FLK_OFF && mode <= HAL_AE_FLK_60 ? 0 : -1;
}

int CamHwItf::setNightBrightnessLevel(float level) {
    camhal_host_record_call("%s setNightBrightnessLevel %.2f", m_Kind, level);
    return 0;
}

int CamHwItf::setNightBrightnessGain(float gain) {
    camhal_host_record_call("%s setNightBrightnessGain %.2f", m_Kind, gain);
    return 0;
}

int CamHwItf::setWhiteBalance(HAL_WB_MODE mode) {
    camhal_host_record_call("%s setWhiteBalance %d", m_Kind, mode);
    return mode >= HAL_WB_INCANDESCENT && mode <= HAL_WB_AUTO ? 0 : -1;
}

int CamHwItf::setFocusMode(HAL_AF_MODE mode) {
    camhal_host_record_call("%s setFocusMode %d", m_Kind, mode);
    return mode >= HAL_AF_MODE_NOT_SET && mode <= HAL_AF_MODE_CONTINUOUS ? 0 : -1;
}

int CamHwItf::ioctl(unsigned long request, void* arg) {
    camhal_host_record_call("%s ioctl 0x%lx", m_Kind, request);
    camhal_ioctl_fn fn = camhal_host_ioctl_handler();
    // Without an installed handler every request fails with -1.
    return fn ? fn(request, arg) : -1;
}

int CamHwItf::tryFormat(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                        HAL_COLORSPACE colorSpace, unsigned int fps, frm_info_t& result) {
    camhal_host_record_call("%s tryFormat %ux%u fmt %d fps %u", m_Kind, width, height, fmt, fps);
    if (width == 0 || height == 0 || camhal_host_take_fault(CAMHAL_FAIL_TRY_FORMAT)) return -1;
    // The trial works on a local record, so the caller's result stays untouched when it is
    // refused.
    frm_info_t granted{};
    if (!formatGranted(width, height, fmt, fps, granted)) return -1;
    // The colour space is handed back as asked; the formatGranted versions here leave it unset.
    granted.colorSpace = colorSpace;
    result = granted;
    return 0;
}

// The default grants the request unchanged; the three device classes below replace it.
bool CamHwItf::formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                             unsigned int fps, frm_info_t& result) {
    result.frmSize = {width, height};
    result.frmFmt = fmt;
    result.fps = fps;
    return true;
}

namespace {
// Returns 0 inside the range and -1 outside, so a setter's "if (in_range(...))" is the refusal
// branch: 101 for brightness gives -1 and the stored value stays.
int in_range(int v, int lo, int hi) { return v >= lo && v <= hi ? 0 : -1; }
}  // namespace

int CamHwItf::setBrightness(int value) {
    camhal_host_record_call("%s setBrightness %d", m_Kind, value);
    if (in_range(value, -100, 100)) return -1;
    m_Brightness = value;
    return 0;
}

int CamHwItf::getBrightness(int& value) {
    value = m_Brightness;
    return 0;
}

int CamHwItf::setContrast(int value) {
    camhal_host_record_call("%s setContrast %d", m_Kind, value);
    if (in_range(value, -100, 100)) return -1;
    m_Contrast = value;
    return 0;
}

int CamHwItf::getContrast(int& value) {
    value = m_Contrast;
    return 0;
}

int CamHwItf::setSaturation(int value) {
    camhal_host_record_call("%s setSaturation %d", m_Kind, value);
    if (in_range(value, -100, 100)) return -1;
    m_Saturation = value;
    return 0;
}

int CamHwItf::getSaturation(int& value) {
    value = m_Saturation;
    return 0;
}

int CamHwItf::setHue(int value) {
    camhal_host_record_call("%s setHue %d", m_Kind, value);
    if (in_range(value, -90, 90)) return -1;
    m_Hue = value;
    return 0;
}

int CamHwItf::getHue(int& value) {
    value = m_Hue;
    return 0;
}

int CamHwItf::setFilterLevel(int mode, int denoise, int sharpen) {
    camhal_host_record_call("%s setFilterLevel %d %d %d", m_Kind, mode, denoise, sharpen);
    return 0;
}

int CamHwItf::setFlip(int flip) {
    camhal_host_record_call("%s setFlip %d", m_Kind, flip);
    // The flip is kept by the host and not in this object, and the call names no device, so
    // getFlip on another device reads the same value.
    camhal_host_set_sensor_flip(flip);
    return 0;
}

int CamHwItf::getFlip(int& flip) {
    flip = camhal_host_sensor_flip();
    return 0;
}

int CamHwItf::setNightMode(bool on) {
    camhal_host_record_call("%s setNightMode %d", m_Kind, on ? 1 : 0);
    return 0;
}

// ---- The three kinds of device

CamIspDevHwItf::CamIspDevHwItf(rk_isp_dev_info*) : CamHwItf("isp", kIspCamera, 2, true) {}

bool CamIspDevHwItf::formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                                   unsigned int fps, frm_info_t& result) {
    // Each side is capped on its own, so the aspect ratio may change: 5000x3000 is granted as
    // 4096x3000.
    result.frmSize = {width > 4096 ? 4096 : width, height > 4096 ? 4096 : height};
    result.frmFmt = fmt;
    result.fps = fps;
    return true;
}

CamCifDevHwItf::CamCifDevHwItf(rk_cif_dev_info*) : CamHwItf("cif", kCifCamera, 1, false) {}

bool CamCifDevHwItf::formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT,
                                   unsigned int fps, frm_info_t& result) {
    unsigned int w, h, f;
    camhal_host_cif_format(&w, &h, &f);
    // A zero from the host leaves that part as asked: with 1280, 720 and 0 set, a request for
    // 1920x1080 at 25 is granted as 1280x720 at 25. The pixel format asked for is ignored.
    result.frmSize = {w ? w : width, h ? h : height};
    result.frmFmt = HAL_FRMAE_FMT_NV12;
    result.fps = f ? f : fps;
    return true;
}

CamUSBDevHwItf::CamUSBDevHwItf(rk_cam_video_node*) : CamHwItf("usb", kUsbCamera, 1, false) {}

bool CamUSBDevHwItf::formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT,
                                   unsigned int fps, frm_info_t& result) {
    result.frmSize = {width, height};
    // The host's setting replaces the requested format, so callers must read the granted one from
    // the result.
    result.frmFmt = camhal_host_usb_format();
    result.fps = fps;
    return true;
}

std::shared_ptr<CamHwItf> getCamHwItf(rk_isp_dev_info* isp) {
    return std::make_shared<CamIspDevHwItf>(isp);
}
