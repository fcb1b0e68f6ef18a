// A panel that will never give another sample is left out of the input thread's wait: a
// regular file (no panel attached) or a pty whose holder has gone. Measured as the process's
// processor time over half a second of idling, with a loose bound.

#include "engine_fixture.h"

#include "gui/engines/ial_tslib.h"
#include "touch_panel.h"

#include <sys/resource.h>
#include <time.h>

using namespace engine_test;

namespace {

double CpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time spent while the calling thread waits half a second.
double IdleCost() {
    double before = CpuSeconds();
    struct timespec half{0, 500000000};
    nanosleep(&half, nullptr);
    return CpuSeconds() - before;
}

const char kConfig[] =
    "[system]\ngal_engine=dummy\ndefaultmode=480x320-16bpp\nial_engine=tslib\nmdev=/dev/input/ts0\n";

class TSLibEndedPanel : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(0, TSLibSetEnvironment());
        Config(kConfig);
    }
};

TEST_F(TSLibEndedPanel, RegularFileIsNotReadInABusyLoop) {
    ASSERT_EQ(0, InitGUI(0, nullptr)) << "no panel attached: the program runs without touches";
    EXPECT_LT(IdleCost(), 0.15);
}

TEST_F(TSLibEndedPanel, PanelWhoseHolderHasGoneIsNotReadInABusyLoop) {
    CTouchPanel panel;
    ASSERT_TRUE(panel.Attach(m_Root.dir()));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    panel.Detach();
    EXPECT_LT(IdleCost(), 0.15);
}

}  // namespace
