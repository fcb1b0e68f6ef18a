#pragma once
// The input engine "tslib": the touch panel through tslib. The panel reports points in its
// own 320 x 480 frame; the kit turns them with the display engine's touch hook. The engine
// owns one tslib handle, which the touch calibration also reads (raw samples) and reloads.
// The handle has one user at a time: the input thread's reads, a calibration's raw reads
// and every reload hold CTsDevLock, and while a calibration has claimed the panel the input
// thread reads nothing from it, so that each of the user's touches goes to the calibration.
// The panel's descriptor is non-blocking, so that no read ever waits for a touch.

#include "minigui/ial.h"

struct tsdev;
struct ts_sample;

// Points tslib at the sandbox root, replacing inherited values: its configuration
// (/etc/ts.conf), its modules (the system's tslib module folder) and the calibration file
// (/tmp/pointercal). Before the kit starts. 0, or -1 when no root is set.
int TSLibSetEnvironment(void);
// The calibration file tslib reads from now on, a device path: the variable gets its path
// under the root. 0, or -1 for a path that would leave the root.
int TSLibSetCalibFile(const char* devpath);

BOOL InitTSLibInput(INPUT* input, const char* mdev, const char* mtype);
void TermTSLibInput(void);
// The running engine's handle; null before the engine starts and after it ends.
struct tsdev* GetTsDev(void);

// Holds the handle for one user.
class CTsDevLock {
public:
    CTsDevLock();
    ~CTsDevLock();
    CTsDevLock(const CTsDevLock&) = delete;
    CTsDevLock& operator=(const CTsDevLock&) = delete;
};

// A calibration claims the panel while it samples; the input thread leaves it alone meanwhile.
void TSLibClaim(bool claimed);
// Reloads tslib's configuration and calibration on the handle (ts_reconfig) under the lock.
// tslib's serial panel module drops what the terminal holds at its first read after a load,
// so that read is made here at once, while nothing of a touch can be lost. 0, or -1.
// -1 also when ts is no longer the engine's handle.
int TSLibReload(struct tsdev* ts);
// One raw sample (ts_read_raw) under the lock: 1, 0 or a negative result with errno set;
// ENODEV when ts is no longer the engine's handle.
int TSLibReadRaw(struct tsdev* ts, struct ts_sample* sample);
