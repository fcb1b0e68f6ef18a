// The desktop's keep copies on the scaled clock: each strong collision's recording reaches
// the keep folder 61 s after its notice, in the order of the collisions.

#include "gui/KeepCopies.h"
#include "gui_fixture.h"

#include <algorithm>

namespace {
using namespace gui_test;

// Passed to board_clock_reset, it lets 20 virtual seconds go by in one host second, so the 61 s
// wait takes about 3 s.
constexpr double kScale = 20.0;

class KeepCopiesSerialTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        board_mkdir("/mnt/sdcard/Keep", 0755);
        CKeepCopies::Clear();
    }
    void TearDown() override {
        EXPECT_TRUE(CKeepCopies::WaitIdle(10000));
        CKeepCopies::Clear();
        Environment::g_FlagHighSecondColli = false;
        GuiTest::TearDown();
    }
    // The file's content is its own name, so a finished copy shows which recording it came from.
    // The globals and the flag must be set before OnDualSave, which reads them.
    void Collide(const std::string& name) {
        const std::string path = "/mnt/sdcard/Event/" + name;
        m_Root->write(path.c_str(), name);
        Environment::g_NowFileFullPath = path.c_str();
        Environment::g_NowFileName = name.c_str();
        Environment::g_FlagHighSecondColli = true;
        CKeepCopies::OnDualSave();
    }
    // Virtual seconds from start until the keep file is complete, or -1 after bound_s.
    double Arrival(const std::string& copy, const std::string& content, int64_t start_ms, double bound_s) {
        const std::string path = "/mnt/sdcard/Keep/" + copy;
        // The time is taken before the read, so the result is no later than the moment of the
        // read. A half-written copy compares unequal and is polled again; one 5 ms host sleep is
        // at least 0.1 virtual seconds.
        for (;;) {
            const double at = double(board_mono_ms() - start_ms) / 1000.0;
            if (m_Root->read(path.c_str()) == content) return at;
            if (at > bound_s) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(KeepCopiesSerialTest, TwoCollisionsTenSecondsApartGiveTwoCopiesOlderFirst) {
    board_clock_reset(kScale);
    m_Root->write("/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4", "old");
    m_Root->write("/mnt/sdcard/Keep/20230102-000000_KEP_D1.mp4", "old");
    const std::string first = "20240105-101010_EVT_D1_0001.mp4";
    const std::string second = "20240105-101020_EVT_D1_0002.mp4";
    const int64_t start = board_mono_ms();
    Collide(first);
    // Shorter than the 61 s delay, so the first copy is still waiting when the second is queued.
    board_sleep_ms(10000);
    Collide(second);
    EXPECT_EQ(CKeepCopies::Pending().size(), 2u);
    const double a = Arrival("20240105-101010_KEP_D1_0001.mp4", first, start, 100);
    const double b = Arrival("20240105-101020_KEP_D1_0002.mp4", second, start, 100);
    EXPECT_GE(a, 61.0);
    EXPECT_LT(a, 68.0);
    // Both times count from the same start: 10 s until the second collision plus 61 s gives 71.
    // The 7 s of slack is 0.35 s of host time.
    EXPECT_GE(b, 71.0);
    EXPECT_LT(b, 78.0);
    std::vector<std::string> names = directoryList(kKeepFolder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"20240105-101010_KEP_D1_0001.mp4", "20240105-101020_KEP_D1_0002.mp4"}))
        << "each copy took the place of the oldest keep file";
}

}  // namespace
