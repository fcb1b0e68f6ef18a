// The kit's own input engine "dummy": a queue of pointer samples and key changes that tests
// and tools feed, with a pipe so that the input thread waits on it as on a device.

#include "kit/InputThread.h"
#include "minigui/host.h"
#include "minigui/ial.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Feeds synthetic input to the input thread. Feed appends an event and writes one pipe byte for
// it; WaitEvent selects on the pipe and reports the kind of the front event, and the matching
// update call removes that event with its byte. Pointer and key events share one queue, so they
// arrive in the order they were fed. g_Lock guards the queue, the pipe and the fed count, while
// mg_input_wait_idle compares that count with what the input thread has delivered.
struct CEvent {
    bool key;
    int x, y, buttons;   // pointer
    int code;            // key
    bool pressed;
};

std::mutex g_Lock;
std::deque<CEvent> g_Events;
int g_Pipe[2] = {-1, -1};
uint64_t g_Fed = 0;        // events queued since the engine started
uint64_t g_Base = 0;       // the input thread's count when it started
int g_X = 0, g_Y = 0, g_Buttons = 0;
char g_Keys[256];

void Feed(const CEvent& e) {
    std::lock_guard<std::mutex> held(g_Lock);
    // A closed pipe means the engine is not running; the event is dropped and not counted, so
    // nobody waits for it.
    if (g_Pipe[1] < 0) return;
    g_Events.push_back(e);
    ++g_Fed;
    char b = e.key ? 'k' : 'm';
    (void)!write(g_Pipe[1], &b, 1);
}

// Takes the next event of the wanted kind together with its pipe byte.
bool Take(bool key, CEvent* out) {
    std::lock_guard<std::mutex> held(g_Lock);
    // A front event of the other kind stays where it is, since skipping past it would change the
    // order.
    if (g_Events.empty() || g_Events.front().key != key) return false;
    *out = g_Events.front();
    g_Events.pop_front();
    char b;
    (void)!read(g_Pipe[0], &b, 1);
    return true;
}

int UpdateMouse(void) {
    CEvent e;
    if (!Take(false, &e)) return 0;
    g_X = e.x;
    g_Y = e.y;
    g_Buttons = e.buttons;
    return 1;
}

void GetMouseXY(int* x, int* y) {
    *x = g_X;
    *y = g_Y;
}

int GetMouseButton(void) { return g_Buttons; }

int UpdateKeyboard(void) {
    CEvent e;
    if (!Take(true, &e)) return 0;
    if (e.code >= 0 && e.code < 256) g_Keys[e.code] = e.pressed ? 1 : 0;
    // The result is the size of the key table, not the number of changes; a code outside 0 to 255
    // changes no key but its event is still used up.
    return 256;
}

const char* GetKeyboardState(void) { return g_Keys; }

int WaitEvent(int which, int maxfd, fd_set* in, fd_set* out, fd_set* except, struct timeval* timeout) {
    fd_set own;
    if (!in) {
        FD_ZERO(&own);
        in = &own;
    }
    int fd = g_Pipe[0];
    if (fd >= 0) {
        FD_SET(fd, in);
        maxfd = std::max(maxfd, fd);
    }
    int n = select(maxfd + 1, in, out, except, timeout);
    if (n < 0) return -1;
    if (n == 0 || fd < 0 || !FD_ISSET(fd, in)) return 0;
    std::lock_guard<std::mutex> held(g_Lock);
    // The byte may have been seen by select just before another call emptied the queue.
    if (g_Events.empty()) return 0;
    int kind = g_Events.front().key ? IAL_KEYEVENT : IAL_MOUSEEVENT;
    // An event kind the caller did not ask for gives 0 and stays queued.
    return kind & which;
}

}  // namespace

BOOL kit_dummy_input_init(INPUT* input, const char*, const char*) {
    std::lock_guard<std::mutex> held(g_Lock);
    if (g_Pipe[0] < 0 && pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) < 0) return FALSE;
    g_Events.clear();
    char buf[256];
    // Drains bytes left in a pipe that was still open, so that bytes and events match again. The
    // read end is non-blocking, so the loop ends once it is empty.
    while (read(g_Pipe[0], buf, sizeof buf) > 0) {
    }
    g_Fed = 0;
    // The input thread's count is not reset here, so it serves as the starting point: with 40
    // delivered at the start and 3 events fed, mg_input_wait_idle waits for 43.
    g_Base = CInputThread::Get().Delivered();
    g_X = g_Y = g_Buttons = 0;
    std::fill(std::begin(g_Keys), std::end(g_Keys), 0);
    input->update_mouse = UpdateMouse;
    input->get_mouse_xy = GetMouseXY;
    input->get_mouse_button = GetMouseButton;
    input->update_keyboard = UpdateKeyboard;
    input->get_keyboard_state = GetKeyboardState;
    input->wait_event = WaitEvent;
    return TRUE;
}

void kit_dummy_input_term(void) {
    std::lock_guard<std::mutex> held(g_Lock);
    g_Events.clear();
    if (g_Pipe[0] >= 0) close(g_Pipe[0]);
    if (g_Pipe[1] >= 0) close(g_Pipe[1]);
    g_Pipe[0] = g_Pipe[1] = -1;
}

void mg_dummy_input_pointer(int x, int y, int buttons) {
    Feed(CEvent{false, x, y, buttons, 0, false});
}

void mg_dummy_input_key(int scancode, BOOL pressed) {
    Feed(CEvent{true, 0, 0, 0, scancode, pressed != 0});
}

void mg_dummy_input_tap(int x, int y) {
    // Press and release are two samples at the same point, so the input thread sees both button
    // states.
    mg_dummy_input_pointer(x, y, IAL_MOUSE_LEFTBUTTON);
    mg_dummy_input_pointer(x, y, 0);
}

int mg_input_wait_idle(int timeout_ms) {
    uint64_t want;
    {
        std::lock_guard<std::mutex> held(g_Lock);
        if (g_Pipe[0] < 0) return -1;
        // The goal is fixed here, so events fed later are not waited for. The lock is released
        // before the wait because Take needs it to deliver.
        want = g_Base + g_Fed;
    }
    return CInputThread::Get().WaitDelivered(want, timeout_ms) ? 0 : -1;
}
