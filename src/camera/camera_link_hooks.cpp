/*
 * Keeps two replaceable functions in atomics, so the camera code can call the phone link and the
 * gadget without depending on them. The defaults make an idle encoder and refuse the gadget with
 * -1, so the wrappers below have a function to call before anything is installed.
 */
#include "camera/camera_link_hooks.h"

#include <atomic>
#include <new>

namespace {

// The encoder of a camera no phone can watch yet.
class IdlePhonePreview : public PhonePreviewEncoder {
public:
    int Init(MediaConfig) override { return 0; }
    void Process(int, const VideoConfig&, const struct timeval&, int, int) override {}
};

PhonePreviewEncoder* make_idle_preview(int, MediaConfig&) { return new (std::nothrow) IdlePhonePreview(); }
int no_gadget(int) { return -1; }

std::atomic<PhonePreviewEncoder* (*)(int, MediaConfig&)> g_MakePreview{make_idle_preview};
std::atomic<int (*)(int)> g_GadgetInit{no_gadget};

}  // namespace

void camera_link_hooks_install(const camera_link_hooks* hooks) {
    if (!hooks) return;
    // Each hook is stored by itself, so a caller in between can see the new one beside the old
    // other.
    if (hooks->make_phone_preview) g_MakePreview.store(hooks->make_phone_preview);
    if (hooks->uvc_gadget_pthread_init) g_GadgetInit.store(hooks->uvc_gadget_pthread_init);
}

PhonePreviewEncoder* make_phone_preview(int camType, MediaConfig& config) {
    return g_MakePreview.load()(camType, config);
}

int uvc_gadget_pthread_init(int id) { return g_GadgetInit.load()(id); }
