/*
 * Reads gyroscope samples from the driver's FIFO on the caller's thread, while a worker thread
 * watches the temperature for the calibration. gyrosensor_init opens the device and
 * gyrosensor_start then sets up the buffer and the worker. Reads go through that one shared buffer
 * into the caller's set, and a read that brings entries notes the newest temperature in t_n; while
 * auto_tc is 1 the worker compares it with t_p, the calibration's. The mutex is recursive because
 * functions that hold it call others that lock it again.
 */
#include "recorder/device/gyrosensor.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr const char* kDevice = "/dev/gyrosensor";
constexpr const char* kCalibrate = "echo 1 >> /sys/class/misc/gyrosensor/device/gyro_calibration";
constexpr int kWorkerPeriodMs = 10;
constexpr int kRetryMs = 2;
constexpr int kTemperatureDrift = 3210;
constexpr int kBackOffRounds = 499;   // about 5 s of 10 ms rounds
constexpr size_t kCalibrationBytes = 8;

struct gyrosensor_state {
    int fd = -1;
    std::atomic<int> thread_state{0};
    std::atomic<int> state{0};
    std::atomic<int> release_state{0};
    int auto_tc = 0;
    int auto_tc_failure = 0;
    // In t_p and t_n, 0 means that no temperature is known yet.
    int t_p = 0;
    int t_n = 0;
    std::unique_ptr<raw_data_set> fifodata;
    std::thread tid;
};

// The mutex outlives the record's resets: a reset while a caller waits on it would break it.
std::recursive_mutex g_Mutex;
gyrosensor_state g_Sensor;

int request(unsigned long code, void* arg) { return board_ioctl(g_Sensor.fd, code, arg); }

// Prints nothing, so each caller can word its own message; state changes only when the request
// succeeds.
int set_enabled(int on) {
    int value = on ? 1 : 0;
    const int rc = request(on ? GYROSENSOR_IOCTL_ENABLE : GYROSENSOR_IOCTL_DISABLE, &value);
    if (rc < 0) return -1;
    g_Sensor.state = on ? 1 : 0;
    return rc;
}

int gyrosensor_enable(int on) {
    const int rc = set_enabled(on);
    if (rc < 0) printf("%s:gyrosensor %s failure\n", __func__, on ? "enable" : "disable");
    return rc;
}

// Calibration bytes: gyro x, y, z and the temperature, each low byte first; the temperature
// is read with its bytes the other way round, as the driver stores it.
int temperature_of(const unsigned char bytes[kCalibrationBytes]) { return bytes[6] << 8 | bytes[7]; }

int calibrate() {
    // Has to come before the fetch, whose bytes are then kept as the new calibration.
    System(kCalibrate);
    unsigned char record[1 + kCalibrationBytes] = {GYRO_CALIBRATION_FETCH};
    if (request(GYROSENSOR_IOCTL_CALIBRATION, record) < 0) {
        printf("%s:gyrosensor get calibration data failure\n", "gyrosensor_calibration");
        return -1;
    }
    // Record bytes 7 and 8 hold the temperature: 0x0C then 0x8A gives 0x0C8A, 3210. A failed fetch
    // leaves t_p and the stored calibration untouched.
    g_Sensor.t_p = temperature_of(record + 1);
    parameter_save_gyro_calibration_data(record + 1);
    return 0;
}

int load_calibration() {
    unsigned char record[1 + kCalibrationBytes] = {GYRO_CALIBRATION_LOAD};
    parameter_get_gyro_calibration_data(record + 1);
    static const unsigned char kZero[6] = {};
    // Only the six gyro bytes decide: all zero counts as no stored calibration, whatever the
    // temperature bytes hold, and nothing is sent to the driver.
    if (memcmp(record + 1, kZero, sizeof kZero) == 0) {
        printf("%s:gyro offset data is 0, not set calibration\n", "gyrosensor_calibration");
        return -1;
    }
    g_Sensor.t_p = temperature_of(record + 1);
    const int rc = request(GYROSENSOR_IOCTL_CALIBRATION, record);
    if (rc < 0) printf("%s:gyrosensor set calibration data failure\n", "gyrosensor_calibration");
    return rc;
}

void worker_ends() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    // Freed under the mutex, so a concurrent read either finishes with the buffer or finds it
    // null.
    g_Sensor.fifodata.reset();
    printf("gyrosensor_thread PTHREAD_EXIT:\n");
    g_Sensor.release_state = 0;
    g_Sensor.thread_state = 0;
    if (gyrosensor_enable(0) < 0) printf("gyrosensor disable failure\n");
}

// Recalibrates when the temperature drifted far from the last calibration's, backing off
// for about 5 s after a failure.
void track_temperature() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (g_Sensor.auto_tc != 1 || g_Sensor.t_p == 0 || g_Sensor.t_n == 0) return;
    if (g_Sensor.auto_tc_failure == 0) {
        // From a t_p of 1000, a t_n of 4210 is still within the limit and 4211 recalibrates;
        // success moves t_p, so later rounds compare with the new value.
        if (abs(g_Sensor.t_n - g_Sensor.t_p) <= kTemperatureDrift) return;
        if (gyrosensor_calibration(1) < 0) g_Sensor.auto_tc_failure = 1;
        else printf("gyro calibration success\n");
    } else if (++g_Sensor.auto_tc_failure > kBackOffRounds) {
        // A failure sets the count to 1; 499 rounds later it reaches 500, passes the limit, and
        // comparing resumes.
        g_Sensor.auto_tc_failure = 0;
    }
}

void gyro_thread() {
    prctl(PR_SET_NAME, "gyro_thread", 0, 0, 0);
    for (;;) {
        board_sleep_ms(kWorkerPeriodMs);
        if (g_Sensor.release_state) {
            worker_ends();
            return;   // joined by gyrosensor_stop
        }
        track_temperature();
    }
}
}  // namespace

int gyrosensor_init() {
    printf("gyrosensor_init\n");
    gyrosensor_stop();   // a worker of an earlier start would outlive the record it uses
    // Locked only after gyrosensor_stop has returned: its join waits for a worker that needs this
    // mutex to end.
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    g_Sensor.fd = -1;
    g_Sensor.thread_state = g_Sensor.state = g_Sensor.release_state = 0;
    g_Sensor.auto_tc = g_Sensor.auto_tc_failure = g_Sensor.t_p = g_Sensor.t_n = 0;
    g_Sensor.fifodata.reset();
    g_Sensor.fd = board_open(kDevice, O_RDWR);
    if (g_Sensor.fd < 0) {
        printf("failed to open gyrosensor dev\n");
        return -1;
    }
    printf("gyro init success\n");
    return 0;
}

int gyrosensor_start() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (g_Sensor.thread_state) return 0;
    g_Sensor.thread_state = 1;
    g_Sensor.fifodata.reset(new (std::nothrow) raw_data_set());
    if (!g_Sensor.fifodata) {
        printf("fifodata malloc failure\n");
        g_Sensor.thread_state = 0;
        return -1;
    }
    printf("fifodata malloc success\n");
    g_Sensor.fifodata->avail_num = 0;
    gyrosensor_calibration(2);
    if (gyrosensor_enable(1) < 0) {
        printf("gyrosensor enable failure\n");
        g_Sensor.fifodata.reset();
        g_Sensor.thread_state = 0;
        return -1;
    }
    g_Sensor.state = 1;
    try {
        g_Sensor.tid = std::thread(gyro_thread);
    } catch (const std::system_error&) {
        printf("create gyrosensor_thread pthread failed\n");
        g_Sensor.thread_state = 0;
    }
    return 0;
}

int gyrosensor_stop() {
    std::thread worker;
    {
        std::lock_guard<std::recursive_mutex> lock(g_Mutex);
        if (!g_Sensor.thread_state) return 0;
        printf("GyroSensor unregister delete thread\n");
        g_Sensor.release_state = 1;
        g_Sensor.thread_state = 0;
        printf("0: sensor.release_state =%d\n", g_Sensor.release_state.load());
        // Moving the handle out leaves the join to this one caller; a second stop finds
        // thread_state 0 and returns.
        worker = std::move(g_Sensor.tid);
    }
    // Outside the lock: the worker takes it to end.
    if (worker.joinable()) worker.join();
    printf("1: sensor.release_state =%d\n", g_Sensor.release_state.load());
    return 0;
}

void gyrosensor_deinit() {
    // Comes before the close, because the worker disables the sensor through fd as it ends.
    gyrosensor_stop();
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (g_Sensor.fd >= 0) close(g_Sensor.fd);
    g_Sensor.fd = -1;
}

int gyrosensor_direct_getdata(sensor_data_set* out) {
    if (g_Sensor.state != 1) {
        printf("gyrosensor in disable mode\n");
        return -1;
    }
    if (gyrosensor_direct_read_fifo_data(out) == 0) return 0;
    // Sleeps without the mutex, so the worker can run between the two tries.
    board_sleep_ms(kRetryMs);
    return gyrosensor_direct_read_fifo_data(out);
}

int gyrosensor_direct_read_fifo_data(sensor_data_set* out) {
    // Held until the copy is done, since another read would overwrite the shared buffer.
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    raw_data_set* fifo = g_Sensor.fifodata.get();
    if (!fifo || !out) return -1;
    const int ret = request(GYROSENSOR_IOCTL_GETDATA, fifo);
    if (ret < 0) {
        printf("GYROSENSOR_IOCTL_GETDATA error----ret =%d num=%d\n", ret, fifo->avail_num);
        return -1;
    }
    // The driver's count is held to the buffer it filled.
    int n = fifo->avail_num;
    if (n < 0) n = 0;
    if (n > kGyroFifoEntries) n = kGyroFifoEntries;
    for (int i = 0; i < n; ++i) {
        const raw_data& in = fifo->data[i];
        sensor_data& o = out->data[i];
        // A quaternion entry gets only its flag copied; it still counts in out->count, and the
        // slot's other fields keep what they held.
        if (in.quat_flag) {
            printf("error: output quat data avail_num=%d\n", n);
            o.quat_flag = in.quat_flag;
            continue;
        }
        // With use_irq set the stamp is already in microseconds; otherwise it is divided down from
        // nanoseconds, 5000000 giving 5000.
        o.timestamp_us = in.use_irq ? in.timestamp_usec : in.timestamp_usec / 1000;
        o.gyro_axis = in.gyro_axis;
        o.accel_axis = in.accel_axis;
        o.temperature = in.temperature;
    }
    out->count = n;
    // The last entry's temperature is what track_temperature compares; an empty read keeps the
    // earlier one.
    if (n > 0) g_Sensor.t_n = fifo->data[n - 1].temperature;
    return 0;
}

int gyrosensor_calibration(int status) {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (status == 2) return load_calibration();
    if (status != 1) return 0;
    if (g_Sensor.state == 1) return calibrate();
    // A disabled sensor is enabled for the calibration only.
    int result = -1;
    if (set_enabled(1) >= 0) result = calibrate();
    else printf("%s:gyrosensor enable failure\n", "gyrosensor_calibration");
    // Runs after a failed calibration too, so the sensor goes back to being off; a failed disable
    // gives -1 even when the new calibration was stored.
    if (set_enabled(0) < 0) {
        printf("%s:gyrosensor disable failure\n", "gyrosensor_calibration");
        return -1;
    }
    return result;
}
