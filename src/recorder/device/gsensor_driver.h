#pragma once
// The accelerometer driver: a control device (/dev/mma8452_daemon) that starts and stops the
// sensor and reaches its registers, and the input device named "gsensor" whose samples a
// reader thread ("gsensor_thread") hands to registered callbacks, in m/s². Nothing starts it
// in the running system (the live G-sensor is CGsensor). The state is one record guarded by
// a mutex; callbacks run on the reader thread, from a snapshot of the table taken under it,
// so they may register and unregister. Results are 0 or a slot number on success, -1 on
// failure; messages go to standard output.

struct sensor_axis {
    float x;
    float y;
    float z;
};

using gsensor_send_fn = int (*)(sensor_axis axis);

struct gsensor_send_data {
    int num;   // slot number 1..128, 0 free
    gsensor_send_fn send;
};

constexpr int kGsensorSlots = 128;

// The register request's argument.
struct gsensor_reg_wr {
    int addr;
    unsigned char* pdata;
};

// The control device's requests (type 'a').
constexpr unsigned long GSENSOR_IOCTL_START = 0x6103;
constexpr unsigned long GSENSOR_IOCTL_CLOSE = 0x6102;
constexpr unsigned long GSENSOR_IOCTL_INT1_STATUS = 0x40016105;
constexpr unsigned long GSENSOR_IOCTL_INT2_STATUS = 0x40016106;
constexpr unsigned long GSENSOR_IOCTL_REG_R = 0x40016111;
constexpr unsigned long GSENSOR_IOCTL_REG_W = 0x40016112;

// Opens both devices and, when the collision level or the parking monitor is set, starts the
// reader.
int gsensor_init();
int gsensor_enable(int on);
// The slot number (1..128) of a newly registered callback; -1 for one registered already or
// a full table. The first registration starts the reader.
int gsensor_regsenddatafunc(gsensor_send_fn send);
// Frees a slot; the last one freed stops the reader and the sensor. 0, or -1.
int gsensor_unregsenddatafunc(int num);
void get_gsensor_data(int* x, int* y, int* z);
int gsensor_use_interrupt(int intr_num, int intr_st);
// Register read and write: 0, or -1 when the device is not open or the request fails.
int I2C_GSensor_Read(int addr, unsigned char* pdata);
int I2C_GSensor_Write(int addr, unsigned char* pdata);
int I2C_RegEventCallback(const void*);
// Ends the reader, waits for it, and closes both devices.
void gsensor_release();
