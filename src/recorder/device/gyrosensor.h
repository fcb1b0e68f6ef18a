#pragma once
// The gyroscope driver of the video stabiliser (/dev/gyrosensor): enabling the sensor, FIFO
// reads of gyro and accelerometer samples, and a temperature-tracking calibration kept in the
// recorder parameter store. Nothing starts it in the running system; the facade's stabiliser
// calibration calls gyrosensor_calibration(1). The state is one record guarded by a mutex;
// any thread may call, after gyrosensor_init and before gyrosensor_deinit. Results are 0 or
// a non-negative count on success, -1 on failure; messages go to standard output.

#include <cstdint>

struct sensor_axis_data {
    int x;
    int y;
    int z;
};

// One FIFO entry as the driver delivers it.
struct raw_data {
    sensor_axis_data gyro_axis;
    sensor_axis_data accel_axis;
    int64_t timestamp_usec;
    int16_t temperature;
    int32_t quaternion[4];
    int32_t quat_flag;
    int32_t use_irq;
};
static_assert(sizeof(raw_data) == 64, "the driver's FIFO entry");

constexpr int kGyroFifoEntries = 200;

struct raw_data_set {
    raw_data data[kGyroFifoEntries];
    int32_t avail_num;
};
static_assert(sizeof(raw_data_set) == 12808, "the driver's FIFO read");

struct sensor_data {
    int64_t timestamp_us;
    int16_t temperature;
    int32_t quaternion[4];
    sensor_axis_data gyro_axis;
    sensor_axis_data accel_axis;
    int32_t quat_flag;
};
static_assert(sizeof(sensor_data) == 56, "one sample handed out");

struct sensor_data_set {
    sensor_data data[kGyroFifoEntries];
    int count;
};

// The driver's requests (type 'f').
constexpr unsigned long GYROSENSOR_IOCTL_ENABLE = 0x6601;
constexpr unsigned long GYROSENSOR_IOCTL_DISABLE = 0x6600;
constexpr unsigned long GYROSENSOR_IOCTL_GETDATA = 0xF2086603;
constexpr unsigned long GYROSENSOR_IOCTL_CALIBRATION = 0xC0046604;
// The calibration record's operation byte; eight calibration bytes follow it.
constexpr unsigned char GYRO_CALIBRATION_FETCH = 1;
constexpr unsigned char GYRO_CALIBRATION_LOAD = 2;

int gyrosensor_init();
// Allocates the FIFO buffer, loads the stored calibration, enables the sensor and starts the
// worker ("gyro_thread"); 0 also when the worker runs already.
int gyrosensor_start();
// Ends the worker and waits for it; the worker frees the FIFO buffer and disables the
// sensor. 0.
int gyrosensor_stop();
void gyrosensor_deinit();
// One FIFO read into out (tried again once 2 ms later): -1 while the sensor is disabled.
int gyrosensor_direct_getdata(sensor_data_set* out);
// One FIFO read into out, at most 200 entries: -1 when the request fails or no buffer is
// allocated (the worker has freed it).
int gyrosensor_direct_read_fifo_data(sensor_data_set* out);
// 2: loads the stored calibration into the driver; 1: calibrates and stores the result;
// other values do nothing (0). -1 when a request fails.
int gyrosensor_calibration(int status);
