// The gyroscope and accelerometer drivers against request handlers of their two devices and
// a "gsensor" input FIFO: each call's requests, lines and results.

#include "board/devreq.h"
#include "board/files.h"
#include "board/input.h"
#include "framework/parameter/parameter.h"
#include "recorder/device/gsensor_driver.h"
#include "recorder/device/gyrosensor.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {
using Log = std::vector<std::string>;

// What the drivers asked of their devices, and how the devices answer.
std::mutex g_Mutex;
// Guarded by g_Mutex, because a driver's worker thread sends requests while the test thread takes
// them.
Log g_Requests;
// Makes both handlers fail before they log, so a request refused this way leaves no entry in
// g_Requests.
bool g_FailAll = false;
// Fails just the calibration fetch, and only after it was logged; enabling the sensor still works.
bool g_FailFetch = false;
// The count that the device claims. The handler copies all three of g_Entries whatever it says, so
// a test may claim more entries than were filled.
int g_Avail = 0;
raw_data g_Entries[3];

void note(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Requests.push_back(s);
}
// Swapping under the lock returns and empties the log in one step, so each expectation sees only
// the requests made since the previous take.
Log take_requests() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    Log out;
    out.swap(g_Requests);
    return out;
}
std::string hex(unsigned long v) {
    char b[32];
    snprintf(b, sizeof b, "0x%lx", v);
    return b;
}

// Plays the gyroscope's side of each request. An unknown request fails with ENOTTY, as ioctl does
// for a request that the device does not support.
int gyro_device(int, const char*, unsigned long request, void* arg) {
    if (g_FailAll) return -1;
    switch (request) {
    case GYROSENSOR_IOCTL_ENABLE:
    case GYROSENSOR_IOCTL_DISABLE:
        note(hex(request) + " " + std::to_string(*static_cast<int*>(arg)));
        return 0;
    case GYROSENSOR_IOCTL_GETDATA: {
        auto* set = static_cast<raw_data_set*>(arg);
        set->avail_num = g_Avail;
        memcpy(set->data, g_Entries, sizeof g_Entries);
        note("getdata");
        return 0;
    }
    case GYROSENSOR_IOCTL_CALIBRATION: {
        // Byte 0 selects the calibration step and bytes 1 to 8 carry the data. They are logged
        // before a fetch fills them in, so the log shows what the driver sent: a fetch with a
        // cleared record reads "calibration 1 0 0 0 0 0 0 0 0".
        auto* rec = static_cast<unsigned char*>(arg);
        std::string bytes;
        for (int i = 1; i <= 8; ++i) bytes += " " + std::to_string(rec[i]);
        note("calibration " + std::to_string(rec[0]) + bytes);
        if (rec[0] == GYRO_CALIBRATION_FETCH) {
            if (g_FailFetch) return -1;
            const unsigned char made[8] = {1, 2, 3, 4, 5, 6, 0x12, 0x34};
            memcpy(rec + 1, made, 8);
        }
        return 0;
    }
    }
    errno = ENOTTY;
    return -1;
}

// The two register requests carry a gsensor_reg_wr, the others a plain int, so the request must be
// told apart before arg is cast. A register read answers 0x5a through pdata, whatever the address.
int gsensor_device(int, const char*, unsigned long request, void* arg) {
    if (g_FailAll) return -1;
    if (request == GSENSOR_IOCTL_REG_R || request == GSENSOR_IOCTL_REG_W) {
        auto* reg = static_cast<gsensor_reg_wr*>(arg);
        note(hex(request) + " " + std::to_string(reg->addr));
        if (request == GSENSOR_IOCTL_REG_R) *reg->pdata = 0x5a;
        return 0;
    }
    note(hex(request) + " " + std::to_string(*static_cast<int*>(arg)));
    return 0;
}

// Registers both handlers in its constructor; the static object in SetUp makes that happen once
// per process, not once per test.
struct Registered {
    Registered() {
        board_register_device("/dev/gyrosensor", gyro_device);
        board_register_device("/dev/mma8452_daemon", gsensor_device);
    }
};

struct DriversTest : testing::Test {
    TestRoot root;
    void SetUp() override {
        static Registered once;
        reset_task_state();
        root.write("/dev/gyrosensor", "");
        root.write("/dev/mma8452_daemon", "");
        // The driver finds its input by this name: input6 leads it to event6. The table test
        // removes the file to make gsensor_init fail.
        root.write("/sys/class/input/input6/name", "gsensor\n");
        // A FIFO in place of the event node lets a test write input events that the driver's
        // reader then receives.
        ASSERT_EQ(board_mkfifo("/dev/input/event6", 0600), 0);
        g_FailAll = g_FailFetch = false;
        g_Avail = 0;
        memset(g_Entries, 0, sizeof g_Entries);
        // With a zero calibration stored, gyrosensor_start sends no calibration request unless a
        // test stores another one first.
        const unsigned char none[8] = {};
        parameter_save_gyro_calibration_data(none);
        parameter_save_collision_level(0);
        parameter_save_parkingmonitor(0);
        // Taken last, so that requests and shell lines caused by the set-up do not show in a
        // test's first expectation.
        take_requests();
        take_shell_lines(root);
    }
    // Runs even when an ASSERT ended the test early, so no worker or reader is carried into the
    // next test. It also follows tests that have already released the accelerometer.
    void TearDown() override {
        gyrosensor_deinit();
        gsensor_release();
    }
};

TEST_F(DriversTest, GyroStartsLoadsItsCalibrationAndStops) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(gyrosensor_init(), 0);
    ASSERT_EQ(gyrosensor_start(), 0);
    EXPECT_EQ(gyrosensor_start(), 0) << "a second start leaves the worker";
    EXPECT_EQ(gyrosensor_stop(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"gyrosensor_init\n", "gyro init success\n", "fifodata malloc success\n",
                             "gyrosensor_calibration:gyro offset data is 0, not set calibration\n",
                             "GyroSensor unregister delete thread\n", "0: sensor.release_state =1\n",
                             "gyrosensor_thread PTHREAD_EXIT:\n", "1: sensor.release_state =0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Six zero calibration bytes are not sent; the worker disables the sensor as it ends.
    EXPECT_EQ(take_requests(), (Log{"0x6601 1", "0x6600 0"}));

    // A stored calibration is loaded at the start.
    const unsigned char stored[8] = {9, 0, 0, 0, 0, 0, 0x01, 0x02};
    parameter_save_gyro_calibration_data(stored);
    // The first stored byte is 9, so the calibration is no longer all zero and goes out as step 2,
    // ahead of the enable request.
    ASSERT_EQ(gyrosensor_start(), 0);
    EXPECT_EQ(gyrosensor_stop(), 0);
    EXPECT_EQ(take_requests(), (Log{"calibration 2 9 0 0 0 0 0 1 2", "0x6601 1", "0x6600 0"}));

    root.write("/dev/gyrosensor", "");
    // Without the device node the open fails, and gyrosensor_init must report that with -1.
    unlink(root.path("/dev/gyrosensor").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(gyrosensor_init(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open gyrosensor dev"), std::string::npos);
}

TEST_F(DriversTest, GyroFifoReadsCopyWhatTheDriverHolds) {
    ASSERT_EQ(gyrosensor_init(), 0);
    sensor_data_set out;
    testing::internal::CaptureStdout();
    // The sensor is open but not started, and a read in that state is refused.
    EXPECT_EQ(gyrosensor_direct_getdata(&out), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("gyrosensor in disable mode"), std::string::npos);
    ASSERT_EQ(gyrosensor_start(), 0);

    memset(&out, 0, sizeof out);
    // A marker: the 0 expected below can then only come from the call writing the count, not from
    // a field left untouched.
    out.count = 77;
    EXPECT_EQ(gyrosensor_direct_getdata(&out), 0);
    EXPECT_EQ(out.count, 0) << "an empty FIFO";

    // The last field is 0 here, so the time counts as nanoseconds and 7000 becomes 7 microseconds.
    // The next entry has 1 there and its 8000 is kept as it is.
    g_Entries[0] = {{1, 2, 3}, {4, 5, 6}, 7000, 30, {0, 0, 0, 0}, 0, 0};
    g_Entries[1] = {{7, 8, 9}, {1, 1, 1}, 8000, 31, {0, 0, 0, 0}, 0, 1};
    // Carries a quat_flag of 5, which must reach the caller unchanged.
    g_Entries[2] = {{0, 0, 0}, {0, 0, 0}, 9000, 32, {0, 0, 0, 0}, 5, 0};
    g_Avail = 3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(gyrosensor_direct_getdata(&out), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error: output quat data avail_num=3"), std::string::npos);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(out.data[0].timestamp_us, 7) << "driver time in ns without the interrupt";
    EXPECT_EQ(out.data[0].gyro_axis.z, 3);
    EXPECT_EQ(out.data[0].accel_axis.x, 4);
    EXPECT_EQ(out.data[0].temperature, 30);
    EXPECT_EQ(out.data[1].timestamp_us, 8000);
    EXPECT_EQ(out.data[2].quat_flag, 5);

    g_Avail = 500;   // more than the driver's buffer holds
    ASSERT_EQ(gyrosensor_direct_read_fifo_data(&out), 0);
    // The claimed 500 is cut to the buffer's size, so a caller can use count as the bound when it
    // walks data.
    EXPECT_EQ(out.count, kGyroFifoEntries);

    // Once the worker has ended and freed its buffer, a read fails instead of using it.
    gyrosensor_stop();
    EXPECT_EQ(gyrosensor_direct_read_fifo_data(&out), -1);
}

TEST_F(DriversTest, GyroCalibrationReportsFailedRequests) {
    ASSERT_EQ(gyrosensor_init(), 0);
    // The value 7 is accepted but does nothing: the request log below holds only what the call
    // with 1 sent.
    EXPECT_EQ(gyrosensor_calibration(7), 0);
    EXPECT_EQ(gyrosensor_calibration(1), 0);
    // A calibration enables the sensor, fetches the result and disables it again, in that order.
    EXPECT_EQ(take_requests(), (Log{"0x6601 1", "calibration 1 0 0 0 0 0 0 0 0", "0x6600 0"}));
    EXPECT_EQ(take_shell_lines(root), Log{"echo 1 >> /sys/class/misc/gyrosensor/device/gyro_calibration"});
    unsigned char stored[8] = {};
    parameter_get_gyro_calibration_data(stored);
    const unsigned char made[8] = {1, 2, 3, 4, 5, 6, 0x12, 0x34};
    // The eight bytes that the device made were stored as parameters, where the next
    // gyrosensor_start finds them.
    EXPECT_EQ(memcmp(stored, made, 8), 0);

    // The enable request still succeeds, so this reaches the failure of the fetch itself;
    // g_FailAll below fails the very first request instead.
    g_FailFetch = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gyrosensor_calibration(1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("gyrosensor_calibration:gyrosensor get calibration data failure"),
              std::string::npos);
    g_FailAll = true;
    EXPECT_EQ(gyrosensor_calibration(1), -1) << "no sensor to enable";
    EXPECT_EQ(gyrosensor_calibration(2), -1);
}

// The accelerometer's samples, as the callbacks receive them.
std::mutex g_SampleMutex;
// Filled by the callbacks on the reader's thread while the test polls it, hence the mutex of its
// own.
Log g_Samples;
void sample_note(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_SampleMutex);
    g_Samples.push_back(s);
}
int first(sensor_axis a) {
    sample_note("first " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.z));
    return 0;
}
int second(sensor_axis a) {
    sample_note("second " + std::to_string(a.z));
    return 0;
}
int third(sensor_axis) { return 0; }

// Sends the three axes and the closing EV_SYN in a single write, as one complete sample.
void write_sample(int fd, int x, int y, int z) {
    const board_input_event ev[4] = {{0, 0, EV_ABS, ABS_X, x}, {0, 0, EV_ABS, ABS_Y, y}, {0, 0, EV_ABS, ABS_Z, z},
                                     {0, 0, EV_SYN, 0, 0}};
    ASSERT_EQ(write(fd, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
}

TEST_F(DriversTest, AccelerometerHandsEachSampleToTheCallbacksInSlotOrder) {
    ASSERT_EQ(gsensor_init(), 0);
    testing::internal::CaptureStdout();
    // The result is the slot number, counted from 1. Registering the same function again gives -1
    // and uses no slot, so the next function gets 2.
    EXPECT_EQ(gsensor_regsenddatafunc(first), 1);
    EXPECT_EQ(gsensor_regsenddatafunc(first), -1);
    EXPECT_EQ(gsensor_regsenddatafunc(second), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Gsensor multiple register function failure"), std::string::npos) << out;
    EXPECT_NE(out.find("Gsensor register send function success"), std::string::npos) << out;

    // On Linux, opening a FIFO for reading and writing does not wait for the other side, and it
    // keeps a writer present for the reader.
    const int fd = open(root.path("/dev/input/event6").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    write_sample(fd, 1, 1, 1);   // the reader's first sample, taken at its start
    // The callbacks get a millionth of the raw value times 9.80665: 100000 becomes 0.980665 and
    // 1000000 becomes 9.80665.
    write_sample(fd, 100000, -200000, 1000000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Log got;
    // Two entries mean that both callbacks have run for one sample; the deadline ends the wait if
    // the reader never delivers.
    while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> lock(g_SampleMutex);
        got = g_Samples;
    }
    EXPECT_EQ(got, (Log{"first 0.980665 -1.961330 9.806650", "second 9.806650"}));
    int x = 0, y = 0, z = 0;
    // Gives the raw device values, not the converted ones that the callbacks receive.
    get_gsensor_data(&x, &y, &z);
    EXPECT_EQ(x, 100000);
    EXPECT_EQ(y, -200000);
    EXPECT_EQ(z, 1000000);
    EXPECT_EQ(take_requests()[0], "0x6103 1") << "the reader started the sensor";

    // The last callback gone, the reader stops and the sensor with it.
    EXPECT_EQ(gsensor_unregsenddatafunc(1), 0);
    EXPECT_EQ(gsensor_unregsenddatafunc(1), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gsensor_unregsenddatafunc(2), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Gsensor unregister delete thread"), std::string::npos);
    EXPECT_EQ(take_requests(), Log{"0x6102 0"});
    // A new registration starts a new reader.
    EXPECT_EQ(gsensor_regsenddatafunc(third), 1);
    gsensor_release();   // waits for the reader
    close(fd);
}

// One function more than the table has slots, so that the last one can be refused.
gsensor_send_fn fns[kGsensorSlots + 1];
// Each N makes a function of its own. Distinct functions are needed because a repeated one would
// be refused as a duplicate before the table is full.
template <int N>
int slot_fn(sensor_axis) { return N; }
// Expands to one assignment for each index, putting slot_fn<0> in fns[0] and so on through
// kGsensorSlots.
template <int... I>
void fill_slot_fns(std::integer_sequence<int, I...>) { ((fns[I] = &slot_fn<I>), ...); }

TEST_F(DriversTest, AccelerometerTableAndRequests) {
    ASSERT_EQ(gsensor_init(), 0);
    // 128 distinct callbacks fill the table; the next one finds no slot.
    fill_slot_fns(std::make_integer_sequence<int, kGsensorSlots + 1>{});
    for (int i = 0; i < kGsensorSlots; ++i) ASSERT_EQ(gsensor_regsenddatafunc(fns[i]), i + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gsensor_regsenddatafunc(fns[kGsensorSlots]), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Gsensor register send function failure"), std::string::npos);
    // Slot numbers run from 1 to kGsensorSlots; the values just outside both ends are refused.
    EXPECT_EQ(gsensor_unregsenddatafunc(0), -1);
    EXPECT_EQ(gsensor_unregsenddatafunc(kGsensorSlots + 1), -1);
    gsensor_release();
    // Drops what the table part caused, so that the exact list below starts with the register
    // read.
    take_requests();

    ASSERT_EQ(gsensor_init(), 0);
    unsigned char value = 0;
    EXPECT_EQ(I2C_GSensor_Read(0x0f, &value), 0);
    EXPECT_EQ(value, 0x5a);
    EXPECT_EQ(I2C_GSensor_Write(0x10, &value), 0);
    // The first argument picks the request, 1 or 2, and 3 fails without sending one. The second is
    // sent as 1 when it is 1, while 5 goes out as 0.
    EXPECT_EQ(gsensor_use_interrupt(1, 1), 0);
    EXPECT_EQ(gsensor_use_interrupt(2, 5), 0);
    EXPECT_EQ(gsensor_use_interrupt(3, 1), -1);
    EXPECT_EQ(take_requests(), (Log{"0x40016111 15", "0x40016112 16", "0x40016105 1", "0x40016106 0"}));
    g_FailAll = true;
    EXPECT_EQ(I2C_GSensor_Read(0x0f, &value), -1) << "a failed request fails the call";
    EXPECT_EQ(I2C_GSensor_Write(0x0f, &value), -1);
    EXPECT_EQ(I2C_RegEventCallback(nullptr), 0);
    gsensor_release();
    // The device answers again from here, so the -1 that follows comes from the closed driver and
    // not from the handler.
    g_FailAll = false;
    EXPECT_EQ(I2C_GSensor_Read(0x0f, &value), -1) << "closed";

    // Neither device, or no input of that name.
    unlink(root.path("/sys/class/input/input6/name").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(gsensor_init(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open gsensor input dev"), std::string::npos);
    unlink(root.path("/dev/mma8452_daemon").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(gsensor_init(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open gsensor dev"), std::string::npos);
}

}  // namespace
