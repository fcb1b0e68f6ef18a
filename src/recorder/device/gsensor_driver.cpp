/*
 * Turns the input device's axis events into whole samples on one reader thread and passes them to
 * the registered callbacks. gsensor_init opens both devices and empties the table, so callbacks
 * are registered after it; a registration that finds no reader running starts one, and the reader
 * switches the sensor on itself. gsthread_state tells a registration whether to start a reader,
 * gsrelease_state asks the reader to end, and gstate follows the sensor's on and off requests.
 * Code that needs both mutexes takes g_ReaderMutex first.
 */
#include "recorder/device/gsensor_driver.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "board/input.h"
#include "framework/parameter/parameter.h"
#include "recorder/device/input_device.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kControl = "/dev/mma8452_daemon";
constexpr const char* kInputName = "gsensor";
constexpr size_t kNameLimit = 79;
constexpr int kPollMs = 100;
// The raw unit is a millionth of g: a raw 1000000 becomes 9.80665 m/s².
constexpr float kRawToMs2 = 9.80665e-06f;

struct gsensor_state {
    int gsfd = -1;
    int gsinput = -1;
    std::atomic<int> gsthread_state{0};
    std::atomic<int> gstate{0};
    std::atomic<int> gsrelease_state{0};
    bool axis_x_init = false, axis_y_init = false, axis_z_init = false;
    int gsfun_count = 0;
    struct pollfd fds = {-1, POLLIN, 0};
    sensor_axis gsdata{};
    gsensor_send_data senddata[kGsensorSlots] = {};
    int raw[3] = {};
};

std::mutex g_Mutex;          // the record
std::mutex g_ReaderMutex;    // starting and joining the reader; the reader never takes it
gsensor_state g_Sensor;
std::thread g_Reader;

int control_request(unsigned long code, void* arg) { return board_ioctl(g_Sensor.gsfd, code, arg); }

// One complete sample (all three axes seen, then a sync): 0, or the failed read's result,
// or -1 once the reader is to end or the sensor is off.
int read_sample(sensor_axis* out) {
    while (!g_Sensor.gsrelease_state && g_Sensor.gstate == 1) {
        struct pollfd p = g_Sensor.fds;
        poll(&p, 1, board_poll_ms(kPollMs));
        board_input_event ev;
        const ssize_t n = read(g_Sensor.gsinput, &ev, sizeof ev);
        if (n != static_cast<ssize_t>(sizeof ev)) return static_cast<int>(n < 0 ? n : -1);
        std::lock_guard<std::mutex> lock(g_Mutex);
        // ABS_X, ABS_Y and ABS_Z are 0, 1 and 2, so the bound keeps ev.code inside raw[3]; a
        // higher axis falls through to the message below.
        if (ev.type == EV_ABS && ev.code <= ABS_Z) {
            g_Sensor.raw[ev.code] = ev.value;
            const float v = static_cast<float>(ev.value) * kRawToMs2;
            if (ev.code == ABS_X) g_Sensor.gsdata.x = v, g_Sensor.axis_x_init = true;
            if (ev.code == ABS_Y) g_Sensor.gsdata.y = v, g_Sensor.axis_y_init = true;
            if (ev.code == ABS_Z) g_Sensor.gsdata.z = v, g_Sensor.axis_z_init = true;
        } else if (ev.type == EV_SYN) {
            // The axis flags stay set until the next gsensor_init. The input layer reports only
            // axes that changed, so later a sync after a new x alone yields that x with the last y
            // and z.
            if (g_Sensor.axis_x_init && g_Sensor.axis_y_init && g_Sensor.axis_z_init) {
                *out = g_Sensor.gsdata;
                return 0;
            }
        } else {
            printf("gsensor unknown event -----\n");
        }
    }
    return -1;
}

// The callbacks in slot order, as registered when the sample arrived.
std::vector<gsensor_send_fn> callbacks() {
    // The lock ends with this copy: g_Mutex is not recursive, so a callback that unregisters would
    // hang if it were called under it. A callback freed meanwhile may still get the current
    // sample.
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<gsensor_send_fn> out;
    for (const gsensor_send_data& slot : g_Sensor.senddata)
        if (slot.num != 0 && slot.send) out.push_back(slot.send);
    return out;
}

void gsensor_thread() {
    prctl(PR_SET_NAME, "gsensor_thread", 0, 0, 0);
    if (gsensor_enable(1) < 0) {
        printf("gsensor enable failure\n");
        g_Sensor.gsthread_state = 0;
        return;
    }
    printf("init x, y, z\n");
    sensor_axis sample;
    read_sample(&sample);
    while (!g_Sensor.gsrelease_state) {
        if (read_sample(&sample) != 0) {
            // read_sample returns at once while the sensor is off; without the pause this loop
            // would spin.
            if (g_Sensor.gstate != 1) board_sleep_ms(kPollMs);   // switched off from outside
            continue;
        }
        for (gsensor_send_fn send : callbacks()) send(sample);
    }
    g_Sensor.gsrelease_state = 0;
    g_Sensor.gsthread_state = 0;
}

// Under g_ReaderMutex. A reader told to end is waited for before the next one starts.
void start_reader() {
    if (g_Reader.joinable() && g_Reader.get_id() == std::this_thread::get_id()) return;
    // Assigning to a std::thread that is still joinable ends the program, so even a finished
    // reader is joined first.
    if (g_Reader.joinable()) g_Reader.join();
    // Both flags are set before the thread exists: it may clear gsthread_state itself when
    // enabling fails, and a later write here would mark a dead reader as running.
    g_Sensor.gsrelease_state = 0;
    g_Sensor.gsthread_state = 1;
    try {
        g_Reader = std::thread(gsensor_thread);
    } catch (const std::system_error&) {
        g_Sensor.gsthread_state = 0;
    }
}
}  // namespace

int gsensor_init() {
    printf("gsensor_init\n");
    gsensor_release();   // a reader of an earlier start would outlive the record it uses
    std::lock_guard<std::mutex> reader(g_ReaderMutex);
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Sensor.gsfd = board_open(kControl, O_RDWR);
        if (g_Sensor.gsfd < 0) {
            printf("failed to open gsensor dev\n");
            return -1;
        }
        g_Sensor.gsinput = input_device_find(kInputName, kNameLimit);
        if (g_Sensor.gsinput < 0) {
            printf("failed to open gsensor input dev\n");
            close(g_Sensor.gsfd);
            g_Sensor.gsfd = -1;
            return -1;
        }
        g_Sensor.fds = {g_Sensor.gsinput, POLLIN, 0};
        memset(g_Sensor.senddata, 0, sizeof g_Sensor.senddata);
        g_Sensor.gsfun_count = 0;
        g_Sensor.axis_x_init = g_Sensor.axis_y_init = g_Sensor.axis_z_init = false;
    }
    // With either setting on, the reader runs without any callback, which keeps raw fresh for
    // get_gsensor_data.
    if (parameter_get_collision_level() || parameter_get_parkingmonitor()) start_reader();
    return 0;
}

// Takes no lock, because gsensor_unregsenddatafunc calls it with g_Mutex held. A failed request
// leaves gstate as it was.
int gsensor_enable(int on) {
    int value = on ? 1 : 0;
    const int rc = control_request(on ? GSENSOR_IOCTL_START : GSENSOR_IOCTL_CLOSE, &value);
    if (rc < 0) {
        printf("%s:gsensor %s failure\n", __func__, on ? "enable" : "disable");
        return -1;
    }
    g_Sensor.gstate = on ? 1 : 0;
    return rc;
}

int gsensor_regsenddatafunc(gsensor_send_fn send) {
    std::lock_guard<std::mutex> reader(g_ReaderMutex);
    int num = -1;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        int free_slot = -1;
        // The whole table is walked even after a free slot turns up, so a duplicate further on is
        // still found. With slots 1 and 3 taken, a new callback gets number 2.
        for (int i = 0; i < kGsensorSlots; ++i) {
            const gsensor_send_data& slot = g_Sensor.senddata[i];
            if (slot.num != 0 && slot.send == send) {
                printf("Gsensor multiple register function failure\n");
                return -1;
            }
            if (slot.num == 0 && free_slot < 0) free_slot = i;
        }
        if (free_slot < 0) {
            printf("Gsensor register send function failure\n");
            return -1;
        }
        printf("Gsensor register send function success\n");
        num = free_slot + 1;
        g_Sensor.senddata[free_slot] = {num, send};
        ++g_Sensor.gsfun_count;
        start = !g_Sensor.gsthread_state;
    }
    // Done after g_Mutex is released: start_reader may join an old reader, which needs that mutex
    // to finish the event it is reading.
    if (start) start_reader();
    return num;
}

int gsensor_unregsenddatafunc(int num) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (num < 1 || num > kGsensorSlots || g_Sensor.senddata[num - 1].num == 0) {
        printf("Gsensor unregister send function failure\n");
        return -1;
    }
    printf("Gsensor unregister send function success\n");
    g_Sensor.senddata[num - 1] = {0, nullptr};
    --g_Sensor.gsfun_count;
    if (g_Sensor.gsthread_state && g_Sensor.gsfun_count == 0) {
        printf("Gsensor unregister delete thread\n");
        // The reader is only told to end here, as this may run on it inside a callback; the next
        // start_reader or gsensor_release joins it.
        g_Sensor.gsthread_state = 0;
        g_Sensor.gsrelease_state = 1;
        gsensor_enable(0);
    }
    return 0;
}

// Gives the driver's raw values, not m/s²; they are 0 until an axis's first event, and a null
// pointer skips that axis.
void get_gsensor_data(int* x, int* y, int* z) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (x) *x = g_Sensor.raw[0];
    if (y) *y = g_Sensor.raw[1];
    if (z) *z = g_Sensor.raw[2];
}

int gsensor_use_interrupt(int intr_num, int intr_st) {
    if (g_Sensor.gsfd < 0) {
        printf("gsensor open fail, not use interrupt%d\n", intr_num);
        return -1;
    }
    if (intr_num != 1 && intr_num != 2) {
        printf("use gsensor int%d error\n", intr_num);
        return -1;
    }
    int status = intr_st == 1 ? 1 : 0;
    const int rc = control_request(intr_num == 1 ? GSENSOR_IOCTL_INT1_STATUS : GSENSOR_IOCTL_INT2_STATUS, &status);
    if (rc < 0) printf("set int%d status=%d failure\n", intr_num, status);
    return rc;
}

namespace {
int register_request(unsigned long code, int addr, unsigned char* pdata) {
    if (g_Sensor.gsfd < 0) {
        printf("gsensor open fail,not use gsensor\n");
        return -1;
    }
    // The request carries the caller's pointer, so pdata must stay valid through the call.
    gsensor_reg_wr reg = {addr, pdata};
    if (control_request(code, &reg) < 0) {
        printf("GSENSOR_IOCTL_REG_R failure\n");
        return -1;
    }
    return 0;
}
}  // namespace

int I2C_GSensor_Read(int addr, unsigned char* pdata) { return register_request(GSENSOR_IOCTL_REG_R, addr, pdata); }

int I2C_GSensor_Write(int addr, unsigned char* pdata) { return register_request(GSENSOR_IOCTL_REG_W, addr, pdata); }

int I2C_RegEventCallback(const void*) { return 0; }

void gsensor_release() {
    std::lock_guard<std::mutex> reader(g_ReaderMutex);
    // The flag is raised before the join, which would otherwise wait for a reader that keeps
    // running; g_Mutex follows the join because the reader locks it for each event it reads.
    g_Sensor.gsrelease_state = 1;
    if (g_Reader.joinable() && g_Reader.get_id() != std::this_thread::get_id()) g_Reader.join();
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Sensor.gsfd >= 0) close(g_Sensor.gsfd);
    if (g_Sensor.gsinput >= 0) close(g_Sensor.gsinput);
    g_Sensor.gsfd = g_Sensor.gsinput = -1;
    g_Sensor.fds.fd = -1;
    g_Sensor.gsrelease_state = 0;
}
