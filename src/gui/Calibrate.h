#pragma once
// The touch calibration's sampling thread ("Touch"): it shows the pointer at each of the five
// targets, reads that touch raw from the tslib handle of the input engine, fits tslib's linear
// calibration to the five readings and writes it as the candidate file. It owns the panel while
// it samples (the input thread leaves it alone), never waits for a touch longer than it takes
// to notice that it is being stopped, and only posts to the page, so that the page's owner may
// delete it at any time. Created, started and deleted by the calibration page (CTouch) on its
// window's thread.

#include "framework/base/Thread.h"

struct tsdev;
class CTouch;

// The fit's working record: five raw readings, their targets in the panel's frame, and the
// result (tslib's a0..a6: x = (a0 + a1 X + a2 Y) / a6, y = (a3 + a4 X + a5 Y) / a6).
struct calibration {
    int x[5], xfb[5];
    int y[5], yfb[5];
    int a[7];
};

// The median of one touch's raw readings (up to 127 pressed samples, pen down to pen up) into
// *x and *y. 0; -1 after the line "getxy: <result>" for a read error (then x and y stay as
// they were), or when stop became true before the touch ended.
int getxy(struct tsdev* ts, int* x, int* y, const std::atomic<bool>* stop = nullptr);
// The comparators of the median: the difference of x, of y.
int sort_by_x(const void* a, const void* b);
int sort_by_y(const void* a, const void* b);
// Reads and drops up to 32768 bytes the panel holds.
void ts_flush(struct tsdev* ts);
// The least-squares fit of cal's readings to their targets into cal->a. 1, or 0 when the
// readings do not span the panel ("ts_calibrate: determinant is too small -- %f").
int perform_calibration(calibration* cal);

class CCalibrate : public CThread {
public:
    explicit CCalibrate(CTouch* touch);
    ~CCalibrate() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int Start(int policy, int priority) override;
    int Stop() override;
    void Run() override;

private:
    // The raw reading of target `position` (1 to 5) into its slot; false on a read error or
    // a stop.
    bool get_sample(int position);
    // Writes the fit as the candidate calibration file and loads it. 1, or 0.
    int Calibration(bool fitted);

    CTouch* m_pTouch;
    calibration m_Cal{};
};
