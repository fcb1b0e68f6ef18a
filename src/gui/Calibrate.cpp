/*
 * Turns five raw touches into a linear calibration on a thread of its own. For each target Run
 * asks the page to show the pointer, takes the touch as a pair of medians through getxy and stores
 * it in m_Cal beside the target's panel position. perform_calibration then solves for the
 * coefficients, and Calibration writes them to the candidate file, has tslib load it and hands the
 * same values to the page. The quit flag is looked at during each wait for a sample, and once it
 * is set nothing more is posted.
 */
#include "gui/Calibrate.h"

#include "board/files.h"
#include "framework/helper/Debug.h"
#include "gui/Touch.h"
#include "gui/engines/ial_tslib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <tslib.h>
#include <unistd.h>

namespace {

constexpr const char* kPath = "vexmora/gui/tuvo/Touch";
constexpr const char* kCandidateFile = "/tmp/pointercal2";
constexpr int kSlots = 128;
constexpr int kPollMs = 100;
// Differs from the -1 of a failed poll, so that getxy can end without a log line when it was only
// stopped.
constexpr int kReadStopped = -2;

// One raw sample. While the panel holds nothing the thread waits on it in short steps, so that
// a stop is noticed within one; a panel that has ended (hung up, or a file that can give no
// packet) is a read error.
int ReadSample(struct tsdev* ts, struct ts_sample* sample, const std::atomic<bool>* stop) {
    for (;;) {
        if (stop && stop->load()) return kReadStopped;
        int rc = TSLibReadRaw(ts, sample);
        if (rc == 1) return 1;
        // EAGAIN, EINTR and a count of 0 mean that no sample is ready yet, and they fall through
        // to the wait below. Any other failure goes to the caller as it came.
        if (rc < 0 && errno != EAGAIN && errno != EINTR) return rc;
        int fd = ts_fd(ts);
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    }
}

// Sorts the samples in place, so their time order is lost and the x and y medians may come from
// different samples. An even count takes the mean of the middle two: 10, 12, 14, 40 gives (12 +
// 14) / 2 = 13, so the stray 40 has no pull. n must be at least 1.
int Median(struct ts_sample* samples, int n, bool byX) {
    qsort(samples, static_cast<size_t>(n), sizeof *samples, byX ? sort_by_x : sort_by_y);
    auto value = [&](int i) { return byX ? samples[i].x : samples[i].y; };
    return n % 2 ? value(n / 2) : (value(n / 2 - 1) + value(n / 2)) / 2;
}

}  // namespace

int sort_by_x(const void* a, const void* b) {
    return static_cast<const ts_sample*>(a)->x - static_cast<const ts_sample*>(b)->x;
}

int sort_by_y(const void* a, const void* b) {
    return static_cast<const ts_sample*>(a)->y - static_cast<const ts_sample*>(b)->y;
}

int getxy(struct tsdev* ts, int* x, int* y, const std::atomic<bool>* stop) {
    static_assert(kSlots >= 2, "a touch needs a pressed slot and the release");
    struct ts_sample samp[kSlots];
    int rc;
    // Pen down: the first sample with pressure.
    do {
        rc = ReadSample(ts, &samp[0], stop);
        if (rc != 1) break;
    } while (samp[0].pressure == 0);
    // Pen up: the pressed samples are those before the first without pressure; past the
    // last slot but one the last is read over again.
    int index = 0;
    // When the loop ends on a release, index is the number of pressed samples. With three pressed
    // samples in slots 0 to 2 the release lands in slot 3 and index is 3, so the medians leave the
    // release out.
    while (rc == 1) {
        if (index < kSlots - 1) ++index;
        rc = ReadSample(ts, &samp[index], stop);
        if (rc == 1 && samp[index].pressure == 0) break;
    }
    if (rc != 1) {
        if (rc != kReadStopped) printf("%s: %d\n", "getxy", rc);
        return -1;
    }
    printf("Took %d samples...\n", index);
    *x = Median(samp, index, true);
    *y = Median(samp, index, false);
    return 0;
}

void ts_flush(struct tsdev* ts) {
    int fd = ts ? ts_fd(ts) : -1;
    if (fd < 0) return;
    char buffer[1024];
    // The cap ends the loop even when the panel delivers data as fast as it is dropped.
    for (size_t dropped = 0; dropped < 32768;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        dropped += static_cast<size_t>(n);
    }
}

// Builds the sums of the least-squares normal equations, inverts their symmetric 3x3 matrix by
// cofactors and multiplies the inverse by the target sums. The unknowns of each axis are the
// offset, the factor of X and the factor of Y, in that order.
int perform_calibration(calibration* cal) {
    float n = 0, x = 0, y = 0, x2 = 0, y2 = 0, xy = 0;
    for (int j = 0; j < 5; ++j) {
        n += 1.0f;
        x += static_cast<float>(cal->x[j]);
        y += static_cast<float>(cal->y[j]);
        // The products are formed in int before the cast, which holds for readings up to 46340.
        x2 += static_cast<float>(cal->x[j] * cal->x[j]);
        y2 += static_cast<float>(cal->y[j] * cal->y[j]);
        xy += static_cast<float>(cal->x[j] * cal->y[j]);
    }
    float det = n * (x2 * y2 - xy * xy) + x * (xy * y - x * y2) + y * (x * xy - y * x2);
    // Readings that all lie on one line make the determinant zero, and the divisions below would
    // be meaningless. Leaving here keeps cal->a as it was.
    if (det < 0.1f && det > -0.1f) {
        printf("ts_calibrate: determinant is too small -- %f\n", det);
        return 0;
    }
    float a = (x2 * y2 - xy * xy) / det;
    float b = (xy * y - x * y2) / det;
    float c = (x * xy - y * x2) / det;
    float e = (n * y2 - y * y) / det;
    float f = (x * y - n * xy) / det;
    float i = (n * x2 - x * x) / det;
    // The same inverse serves both outputs: the targets' x values, then their y values.
    const int* targets[2] = {cal->xfb, cal->yfb};
    for (int axis = 0; axis < 2; ++axis) {
        float z = 0, zx = 0, zy = 0;
        for (int j = 0; j < 5; ++j) {
            z += static_cast<float>(targets[axis][j]);
            zx += static_cast<float>(targets[axis][j] * cal->x[j]);
            zy += static_cast<float>(targets[axis][j] * cal->y[j]);
        }
        float c0 = a * z + b * zx + c * zy;
        float c1 = b * z + e * zx + f * zy;
        float c2 = c * z + f * zx + i * zy;
        printf("%f %f %f\n", c0, c1, c2);
        // The coefficients are stored as fixed point with 16 fraction bits, cut toward zero: a
        // factor of 0.5 becomes 32768. The divisor a[6] has to stay the same 65536.
        cal->a[axis * 3 + 0] = static_cast<int>(c0 * 65536);
        cal->a[axis * 3 + 1] = static_cast<int>(c1 * 65536);
        cal->a[axis * 3 + 2] = static_cast<int>(c2 * 65536);
    }
    cal->a[6] = 65536;
    return 1;
}

CCalibrate::CCalibrate(CTouch* touch) : m_pTouch(touch) { OnCreate(); }

CCalibrate::~CCalibrate() { OnDestroy(); }

int CCalibrate::OnCreate() {
    CThread::OnCreate();
    SetClassname("vexmora/gui/tuvo/Touch");
    return 0;
}

void CCalibrate::OnDestroy() { CThread::OnDestroy(); }
int CCalibrate::OnInit() { return CThread::OnInit(); }
int CCalibrate::OnExit() { return CThread::OnExit(); }
int CCalibrate::Start(int policy, int priority) { return CThread::Start(policy, priority); }
int CCalibrate::Stop() { return CThread::Stop(); }

// position is the order in which the targets are shown, while slot is the target's place in m_Cal.
// The fit uses the target's panel coordinates, the touch hook its screen coordinates.
bool CCalibrate::get_sample(int position) {
    const TouchTarget* target = TouchTargetAt(position);
    int slot = target->slot;
    if (getxy(GetTsDev(), &m_Cal.x[slot], &m_Cal.y[slot], &m_bQuit) != 0) return false;
    m_Cal.xfb[slot] = target->panel_x;
    m_Cal.yfb[slot] = target->panel_y;
    printf("%s : X = %4d Y = %4d\n", target->name, m_Cal.x[slot], m_Cal.y[slot]);
    // The kit saw nothing of this touch: its touch hook sees it now, as it would have (the
    // screen timer is re-armed there).
    void* context = nullptr;
    if (MSGHOOK hook = GetMouseMsgHook(&context))
        hook(context, m_pTouch->GetHandle(), MSG_LBUTTONDOWN, KS_LEFTBUTTON, MAKELONG(target->screen_x, target->screen_y));
    return true;
}

int CCalibrate::Calibration(bool fitted) {
    if (!fitted) {
        printf("Calibration failed.\n");
        return 0;
    }
    m_pTouch->m_CandidateActive = true;
    TSLibSetCalibFile(kCandidateFile);
    DBG_INFO(kPath, "Change CALIBFILE: %s", kCandidateFile);
    printf("Calibration constants: ");
    for (int k = 0; k < 7; ++k) printf("%d ", m_Cal.a[k]);
    printf("\n");
    int fd = board_open(kCandidateFile, O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) {
        DBG_ERROR(kPath, "open error");
        return 0;
    }
    // A mode given at opening counts only for a new file and is cut by the umask; this sets it in
    // both cases.
    fchmod(fd, 0644);
    const int* a = m_Cal.a;
    char line[256];
    // The file wants each axis as X factor, Y factor, offset, whereas m_Cal.a has the offset
    // first, hence a[1], a[2], a[0].
    int len = snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d", a[1], a[2], a[0], a[4], a[5], a[3], a[6],
                       320, 480);
    DBG_INFO(kPath, "%s", line);
    // The newline takes the place of the terminating zero, so from here the text is known only by
    // its length.
    line[len++] = '\n';
    if (write(fd, line, static_cast<size_t>(len)) != len) DBG_ERROR(kPath, "write");
    close(fd);
    // Comes after the close, so that tslib reads the finished file.
    TSLibReload(GetTsDev());
    const int order[7] = {1, 2, 0, 4, 5, 3, 6};
    for (int k = 0; k < 7; ++k) m_pTouch->m_TS[k] = a[order[k]];
    return 1;
}

void CCalibrate::Run() {
    HWND page = m_pTouch->GetHandle();
    TSLibClaim(true);
    m_pTouch->ShowControls(false);
    InvalidateRect(page, nullptr, TRUE);
    bool sampled = true;
    for (int position = 1; position <= 5 && sampled; ++position) {
        // Posted, never sent: the page's thread may be deleting this very thread.
        PostMessage(page, MSG_TOUCH_NEXT, static_cast<WPARAM>(position), 0);
        sampled = get_sample(position);
    }
    // Released ahead of the quit test, so that a stopped run gives the panel back as well.
    TSLibClaim(false);
    if (m_bQuit) return;   // the page is going
    for (int slot = 0; slot < 5; ++slot)
        DBG_INFO(kPath, "x: %d y: %d xfb: %d yfb: %d", m_Cal.x[slot], m_Cal.y[slot], m_Cal.xfb[slot], m_Cal.yfb[slot]);
    // A reading that could not be made ends the run as a failed fit.
    int done = Calibration(sampled && perform_calibration(&m_Cal));
    PostMessage(page, MSG_TOUCH_COMPLETE, done ? 6 : 7, 0);
}
