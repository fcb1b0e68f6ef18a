/*
 * Presents up to six key devices to the kit as one keyboard. The kit waits in wait_event, which
 * marks the channels that have something to read; keyboard_update then takes one record from each
 * marked channel and folds it into the shared key state. The descriptors here are copies for
 * select(); the keyboard driver opens and closes the real ones, so both sides must change
 * together.
 */
#include "gui/engines/ial_rkinput.h"

#include "gui/engines/kbddev_event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// One entry for every value of a code's low byte, 255 included.
constexpr int kStateSize = 256;

int kbd_fd[KBD_CHANNELS] = {-1, -1, -1, -1, -1, -1};
bool kbdevent_id[KBD_CHANNELS];
char state[kStateSize];

int keyboard_update(void) {
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        if (!kbdevent_id[ch]) continue;
        int code = 0, modifiers = 0;
        if (kbddev_event.Reads(ch, &code, &modifiers) != 1) continue;
        // Bit 15 marks a release: 0x801E clears entry 0x1E, and 0x001E sets it.
        state[code & 0xFF] = (code & 0x8000) ? 0 : 1;
    }
    return kStateSize;
}

const char* keyboard_getstate(void) { return state; }

// The driver closes the descriptors, so the copies go to -1 and wait_event leaves them out.
void keyboard_suspend(void) {
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        kbddev_event.Suspends(ch);
        kbd_fd[ch] = -1;
    }
}

int keyboard_resume(void) {
    // A key held at suspension may be released unseen, so all keys start as up.
    memset(state, 0, sizeof state);
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        int fd = kbddev_event.Resumes(ch);
        kbd_fd[ch] = fd < 0 ? -1 : fd;
        if (fd < 0) fprintf(stderr, "IAL Native Engine: Can not open keyboard!\n");
    }
    return 0;
}

int wait_event(int which, int maxfd, fd_set* in, fd_set* out, fd_set* except, struct timeval* timeout) {
    fd_set own;
    // The caller may pass no read set; the key descriptors still need one.
    if (!in) {
        FD_ZERO(&own);
        in = &own;
    }
    bool watched[KBD_CHANNELS] = {};
    if (which & IAL_KEYEVENT) {
        for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
            // A device at its end would be ready for ever with nothing in it.
            if (kbd_fd[ch] < 0 || IAL_DeviceEnded(kbd_fd[ch])) continue;
            FD_SET(kbd_fd[ch], in);
            maxfd = std::max(maxfd, kbd_fd[ch]);
            watched[ch] = true;
        }
    }
    int n = select(maxfd + 1, in, out, except, timeout);
    if (n < 0) return -1;
    if (n == 0) return 0;
    bool any = false;
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        kbdevent_id[ch] = false;
        if (watched[ch] && FD_ISSET(kbd_fd[ch], in)) {
            // Our descriptors are taken out again, so the caller finds just its own in the set.
            FD_CLR(kbd_fd[ch], in);
            kbdevent_id[ch] = true;
            any = true;
        }
    }
    return any ? IAL_KEYEVENT : 0;
}

}  // namespace

BOOL InitRKInput(INPUT* input, const char*, const char*) {
    memset(state, 0, sizeof state);
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        char device[32];
        snprintf(device, sizeof device, "/dev/input/event%d", ch);
        int fd = kbddev_event.Opens(ch, device);
        kbd_fd[ch] = fd < 0 ? -1 : fd;
        kbdevent_id[ch] = false;
    }
    input->update_keyboard = keyboard_update;
    input->get_keyboard_state = keyboard_getstate;
    input->suspend_keyboard = keyboard_suspend;
    input->resume_keyboard = keyboard_resume;
    input->set_leds = nullptr;
    input->wait_event = wait_event;
    // Succeeds even when no channel opened; such channels stay at -1 and are not waited on.
    return TRUE;
}

void TermRKInput(void) {
    for (int ch = 0; ch < KBD_CHANNELS; ++ch) {
        kbddev_event.Closes(ch);
        kbd_fd[ch] = -1;
    }
}

int mg_ial_ioctl(unsigned int, unsigned int) {
    // Initialisation left the second input mode off, and nothing switches it on.
    return 0;
}
