#pragma once
// Stands in for the board's camera HAL device interface. Here every device is a synthetic
// camera (camhal/synthetic_scene.h) paced by the board clock; the inventory and the video
// nodes come from a table (camhal/camhal_host.h). A device gives its paths (0 main, 1 self
// on the ISP; CIF and USB have only a main path), which deliver every frame to each
// registered notifier. Picture settings are checked, kept and logged for the tests.

#include "camhal/BufferBase.h"
#include "camhal/CameraBufferAllocator.h"
#include "camhal/cam_types.h"

#include <memory>

class SceneClock;
class SyntheticPath;

class CamHwItf {
public:
    class PathBase : public ICameraBufferOwener, public std::enable_shared_from_this<PathBase> {
    public:
        // The path's format and numBuffers buffers from the allocator; the last two are
        // accepted for the board's interface and unused.
        virtual bool prepare(const frm_info_t& frmFmt, unsigned int numBuffers,
                             std::shared_ptr<CameraBufferAllocator> allocator, bool cached,
                             unsigned int minNumBuffersQueued) = 0;
        virtual void addBufferNotifier(NewCameraBufferReadyNotifier* notifier) = 0;
        // Returns once no delivery to the notifier is running.
        virtual bool removeBufferNotifer(NewCameraBufferReadyNotifier* notifier) = 0;
        virtual void releaseBuffers() = 0;
        virtual bool start() = 0;
        virtual void stop() = 0;
        // Frames per second of this path's sensor output; 0 or -1.
        virtual int setFps(unsigned int fps) = 0;
        ~PathBase() override = default;

        // Frames handed to the notifiers, and frames dropped because no buffer was free.
        virtual unsigned int framesDelivered() const = 0;
        virtual unsigned int framesDropped() const = 0;
    };

    // Fills the inventory (and lays out the default video nodes when none were set). 0.
    static int getCameraInfos(rk_cams_dev_info* info);

    virtual ~CamHwItf();
    CamHwItf(const CamHwItf&) = delete;
    CamHwItf& operator=(const CamHwItf&) = delete;

    // Empty when the device has no such path.
    virtual std::shared_ptr<PathBase> getPath(int id);
    virtual bool initHw(int inputId);
    virtual void deInitHw();
    virtual int setAeMode(int mode);            // 0 auto, 1 manual
    virtual int setAeBias(int bias);            // -200, -100, 0, 100
    virtual int setManualGain(double gain);
    // The sensor's rate: denominator / numerator frames per second, for every path.
    virtual int setFps(int numerator, int denominator);
    virtual int setAntiBandMode(HAL_AE_FLK_MODE mode);
    virtual int setNightBrightnessLevel(float level);
    virtual int setNightBrightnessGain(float gain);
    virtual int setWhiteBalance(HAL_WB_MODE mode);
    virtual int setFocusMode(HAL_AF_MODE mode);
    virtual int ioctl(unsigned long request, void* arg);
    // Negotiates a format; the granted one goes into result. 0 or -1.
    virtual int tryFormat(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                          HAL_COLORSPACE colorSpace, unsigned int fps, frm_info_t& result);
    virtual int setBrightness(int value);       // -100 .. 100
    virtual int getBrightness(int& value);
    virtual int setContrast(int value);
    virtual int getContrast(int& value);
    virtual int setSaturation(int value);
    virtual int getSaturation(int& value);
    virtual int setHue(int value);              // -90 .. 90
    virtual int getHue(int& value);
    virtual int setFilterLevel(int mode, int denoise, int sharpen);
    virtual int setFlip(int flip);
    virtual int getFlip(int& flip);
    virtual int setNightMode(bool on);

    bool inited() const { return m_Inited; }

protected:
    // camera: the scene's camera number (its tint); paths: how many it has.
    CamHwItf(const char* kind, int camera, int paths, bool metadata);
    virtual bool formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                               unsigned int fps, frm_info_t& result);

    const char* m_Kind;
    bool m_Inited = false;
    std::shared_ptr<SceneClock> m_Clock;
    std::shared_ptr<SyntheticPath> m_Paths[2];
    int m_Brightness = 0, m_Contrast = 0, m_Saturation = 0, m_Hue = 0;
};

// The ISP device of an inventory's ISP description.
std::shared_ptr<CamHwItf> getCamHwItf(rk_isp_dev_info* isp);
