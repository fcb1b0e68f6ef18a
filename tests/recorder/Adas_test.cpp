// The driver-assistance warnings on detection results set by the test, with the GPS fields
// and the lane records set by it too: the result record, the lane area, and the collision
// and departure warnings with what they tell the desktop and the speaker.

#include "recorder/device/Adas.h"

#include "lane_fixture.h"
#include "support/test_root.h"

#include <cmath>

// Feeds hand-made detection records to a CAdas and checks what comes back. A test sets the GPS
// fields, lane records and settings, then passes boxes through Process, which fills an output read
// through a static getter and moves the object's status, previous speed and controller. The
// effects are read from that output, the printed text, the desktop notices and the prompts, whose
// paths arrive through the player function defined here. Because a CAdas carries its state from
// record to record, the order of records matters, and tests build a new one where they need a
// clean start.
int audio_sync_play(const char* path) { return lane_fixture_played(path); }

namespace {

// 640 x 360 boxes whose centres lie, in the 400 x 240 view: inside the lanes (200, 149);
// exactly on the left edge of the lane area (155, 94); inside the settings' region of
// interest but right of the lanes (300, 149); an 80 x 60 screen box inside (193, 148).
const odt_object kInside = {288, 200, 64, 48, 12.5f};
const odt_object kOnEdge = {232, 126, 32, 30, 7.0f};
const odt_object kRoiOnly = {448, 200, 64, 48, 9.0f};
const odt_object k80x60 = {256, 190, 107, 68, 4.0f};
const odt_object kOutside = {20, 20, 40, 40, 30.0f};

// The count is taken from the list as it is, while the copy stops at the eight entries the array
// holds, so a longer list gives a count above 8. With valid at 0 the boxes are still filled in.
adas_output result(std::vector<odt_object> objects, int valid = 1) {
    adas_output out{};
    out.odt.valid = valid;
    out.odt.count = static_cast<int>(objects.size());
    for (size_t i = 0; i < objects.size() && i < 8; ++i) out.odt.objects[i] = objects[i];
    return out;
}

// One TestRoot serves the whole suite, while the lane records, settings, GPS fields and CAdas are
// set anew before each test. The starting point is a car at 60 km/h with a fix, in stable lanes,
// so an object in the lanes warns of a collision unless a test changes something.
struct Warnings : ::testing::Test {
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    static inline TestRoot* s_Root = nullptr;
    std::unique_ptr<CAdas> adas;
    void SetUp() override {
        captured_stdout([] { lane_fresh_start(); });
        SharePoint* sp = getSharePoint();
        // Points 0 and 1 are the left lane line, 2 and 3 the right one. The area between them
        // widens from 20 at y 128 to 180 at y 188.
        sp->p[0] = {190, 128};
        sp->p[1] = {110, 188};
        sp->p[2] = {210, 128};
        sp->p[3] = {290, 188};
        getLaneWarning()->stable = 1;
        SysNandParam* nand = getNandConfig();
        // For both warnings 0 means on and 1 means off. Speed setting 0 puts the collision
        // threshold at 50 km/h.
        nand->adasFcws = 0;
        nand->adasFvdw = 0;
        nand->adasSpeed = 0;
        drive(1, 60);
        adas = std::make_unique<CAdas>();
        // Drops notices and prompts left from before, so that later takes count the test's own.
        take_gui_notices();
        take_prompts();
    }
    static void drive(int fix, double kmh) {
        getSysStatus()->gpsStatus = fix;
        getSysStatus()->gpsSpeed = kmh;
    }
    // One result evaluated; what was printed.
    std::string process(std::vector<odt_object> objects, int valid = 1) {
        adas_output r = result(std::move(objects), valid);
        return captured_stdout([&] { adas->Process(&r); });
    }
    const adas_process_output& out() const { return *CAdas::getOutput(); }
};

TEST_F(Warnings, NothingChangesWhileTheRecorderBuffersAreNotReady) {
    // Leaves a count of 2 behind, so the five objects of the next record would show if they were
    // evaluated.
    process({kInside, kOutside});
    getSysStatus()->bufferReady = 0;
    const adas_process_output before = out();
    process({kInside, kInside, kInside, kInside, kInside});
    EXPECT_EQ(memcmp(&before, &out(), sizeof before), 0);
    EXPECT_EQ(out().fcw_count, 2);
}

TEST_F(Warnings, ResultWithoutValidObjectsKeepsItsCountAndNothingInside) {
    process({kInside});
    ASSERT_EQ(out().inside, 1);
    // The first record already warned at 60 km/h. A new object is ready again, so the status below
    // shows that the invalid record itself raised nothing.
    adas = std::make_unique<CAdas>();
    process({kInside, kInside, kInside}, 0);
    EXPECT_EQ(out().fcw_count, 3);
    EXPECT_EQ(out().inside, 0);
    EXPECT_EQ(adas->getStatus(), ADAS_READY);
}

TEST_F(Warnings, CountIsKeptWithinTheEightEntriesTheDesktopDraws) {
    adas_output r = result({});
    for (int count : {12, -3, 8}) {
        r.odt.count = count;
        captured_stdout([&] { adas->Process(&r); });
        // 12 becomes 8, -3 becomes 0 and 8 stays.
        EXPECT_EQ(out().fcw_count, count < 0 ? 0 : (count > 8 ? 8 : count)) << count;
    }
}

TEST_F(Warnings, BoxesGoToTheScreenAndTheFirstObjectInTheLaneIsTheOne) {
    struct Case {
        const char* what;
        bool stable;
        std::vector<odt_object> objects;
        int inside, idx;
        double size;
        // An object tested and found outside gets distance 0. Testing stops at the first one
        // inside, so those after it keep their measured distance: in the case with two inside,
        // kOutside comes third and still shows 30.
        std::vector<float> distances;
    };
    const Case cases[] = {
        {"one inside", true, {kInside}, 1, 0, 42, {12.5f}},
        {"80 x 60 on screen", true, {k80x60}, 1, 0, 65, {4.0f}},
        {"on the edge", true, {kOnEdge}, 0, -1, 0, {0.0f}},
        {"outside, then inside", true, {kOutside, kInside}, 1, 1, 42, {0.0f, 12.5f}},
        {"two inside: the second untested", true, {kInside, k80x60, kOutside}, 1, 0, 42, {12.5f, 4.0f, 30.0f}},
        {"right of the lanes", true, {kRoiOnly}, 0, -1, 0, {0.0f}},
        {"in the region of interest", false, {kRoiOnly}, 1, 0, 42, {9.0f}},
    };
    for (const Case& c : cases) {
        // Selects the area tested against: the lanes when stable, otherwise the region of
        // interest. kRoiOnly appears with both values and is inside only with the second.
        getLaneWarning()->stable = c.stable;
        drive(0, 0);   // no warnings: the records alone
        adas = std::make_unique<CAdas>();
        process(c.objects);
        EXPECT_EQ(out().inside, c.inside) << c.what;
        // The index is checked only when an object is inside; the -1 in the table just marks that
        // there is none.
        if (c.idx >= 0) {
            EXPECT_EQ(out().idx_inside, c.idx) << c.what;
        }
        EXPECT_EQ(out().fcw_count, static_cast<int>(c.objects.size())) << c.what;
        for (size_t i = 0; i < c.objects.size(); ++i) {
            const odt_object& o = c.objects[i];
            const adas_fcw& e = out().fcw_out[i];
            EXPECT_FLOAT_EQ(e.distance, c.distances[i]) << c.what << " " << i;
            EXPECT_EQ(e.alert, 0);
            EXPECT_EQ(e.img.x, o.x * 480 / 640);
            EXPECT_EQ(e.img.y, o.y * 320 / 360);
            EXPECT_EQ(e.img.width, o.width * 480 / 640);
            EXPECT_EQ(e.img.height, o.height * 320 / 360);
        }
        // The size is the set point a stop takes.
        if (c.inside) {
            // The set point is reached by a stop: one record at 30 km/h leaves the previous speed,
            // the next at 0 arms the controller with the object's size. A 48 x 42 screen box gives
            // 42, an 80 x 60 one 65.
            adas = std::make_unique<CAdas>();
            drive(1, 30);
            process(c.objects);
            drive(1, 0);
            process(c.objects);
            EXPECT_EQ(adas->getStatus(), ADAS_FVDW_APPEAR) << c.what;
            EXPECT_DOUBLE_EQ(adas->getPids().setpoint, c.size) << c.what;
        }
    }
}

TEST_F(Warnings, NoLaneAreaBeforeLanesWereFoundOnce) {
    // With the points zeroed even kRoiOnly is not inside, although the same box is found in the
    // region of interest when the points are set and the lanes are unstable.
    memset(getSharePoint()->p, 0, sizeof getSharePoint()->p);
    getLaneWarning()->stable = 0;
    process({kInside, kRoiOnly, k80x60});
    EXPECT_EQ(out().inside, 0);
}

TEST_F(Warnings, CollisionWarningAtSpeedInStableLanesOncePerPassage) {
    struct Case {
        const char* what;
        int fix;
        double kmh;
        // Settings 0, 1 and 2 ask for 50, 60 and 70 km/h, and 3 falls back to 50. The threshold
        // itself warns: 50 does, 49.9 does not.
        int setting, fcws, stable, thermal;
        bool warned, notice;
    };
    const Case cases[] = {
        {"60 over 50", 1, 60, 0, 0, 1, 0, true, true},
        {"at 50", 1, 50, 0, 0, 1, 0, true, true},
        {"below 50", 1, 49.9, 0, 0, 1, 0, false, false},
        {"59 under 60", 1, 59, 1, 0, 1, 0, false, false},
        {"at 60", 1, 60, 1, 0, 1, 0, true, true},
        {"69 under 70", 1, 69, 2, 0, 1, 0, false, false},
        {"at 70", 1, 70, 2, 0, 1, 0, true, true},
        {"setting 3 is 50", 1, 50, 3, 0, 1, 0, true, true},
        {"warning off", 1, 60, 0, 1, 1, 0, false, false},
        {"lanes not stable", 1, 60, 0, 0, 0, 0, false, false},
        {"no fix", 0, 60, 0, 0, 1, 0, false, false},
        {"screen off for heat", 1, 60, 0, 0, 1, 1, true, false},
    };
    for (const Case& c : cases) {
        getNandConfig()->adasSpeed = c.setting;
        getNandConfig()->adasFcws = c.fcws;
        getLaneWarning()->stable = c.stable;
        Environment::m_ThermalLCDMode = c.thermal;
        drive(c.fix, c.kmh);
        // A warning holds over later records, so each case needs its own object or it would
        // inherit the one before.
        adas = std::make_unique<CAdas>();
        const std::string printed = process({kInside});
        Environment::m_ThermalLCDMode = 0;
        EXPECT_EQ(occurrences(printed, "SOUND_FCWS\n"), c.warned ? 1 : 0) << c.what;
        EXPECT_EQ(adas->getStatus(), c.warned ? ADAS_FCWS_APPEAR : ADAS_READY) << c.what;
        // With the screen off for heat the notice is dropped, but the printed line and the prompt
        // remain.
        EXPECT_EQ(take_gui_notices(), c.notice ? std::vector<Notice>{adas_notice(ADAS_FCWS)} : std::vector<Notice>{})
            << c.what;
        EXPECT_EQ(take_prompts(), c.warned ? std::vector<std::string>{"fcws.wav"} : std::vector<std::string>{})
            << c.what;
    }

    // One passage: the warning holds while objects are seen, one record without objects
    // vanishes it, the next one makes ready again, and a new object warns again.
    getNandConfig()->adasSpeed = 0;
    getNandConfig()->adasFcws = 0;
    getLaneWarning()->stable = 1;
    drive(1, 60);
    adas = std::make_unique<CAdas>();
    std::string printed = process({kInside});
    for (int i = 0; i < 5; ++i) printed += process({kOutside});
    EXPECT_EQ(adas->getStatus(), ADAS_FCWS_APPEAR);
    printed += process({});
    EXPECT_EQ(adas->getStatus(), ADAS_VANISH);
    // This object is inside the lanes at warning speed, yet the record is used up by going from
    // vanish to ready. The warning comes with the next one.
    printed += process({kInside});
    EXPECT_EQ(adas->getStatus(), ADAS_READY) << "a vanish lasts one record";
    EXPECT_EQ(occurrences(printed, "SOUND_FCWS"), 1);
    printed = process({kInside});
    EXPECT_EQ(occurrences(printed, "SOUND_FCWS"), 1);
    // The last case of the table emptied both lists, so these counts cover the whole passage: one
    // warning at its start and one after the vanish.
    EXPECT_EQ(take_gui_notices().size(), 2u);
    EXPECT_EQ(take_prompts().size(), 2u);
}

TEST_F(Warnings, WithoutAFixNothingHappensAndTheLastSpeedIsKept) {
    drive(1, 30);
    process({kInside});
    EXPECT_EQ(adas->getPrvGpsSpeed(), 30);
    // A speed of 0 without a fix must not replace the stored 30. If it did, the real stop below
    // would look like 0 to 0 and arm nothing.
    drive(0, 0);
    process({kInside});
    EXPECT_EQ(adas->getPrvGpsSpeed(), 30);
    EXPECT_EQ(adas->getStatus(), ADAS_READY);
    drive(1, 0);
    EXPECT_NE(process({kInside}).find("SOUND_FVWS"), std::string::npos) << "the stop from 30 arms";
}

TEST_F(Warnings, DepartureOfTheVehicleAheadAfterAStop) {
    // k80x60 is 65 on screen; kInside 42: a shrink by 23.
    struct Step {
        double kmh;
        std::vector<odt_object> objects;
        ADAS_STATUS after;
        const char* printed;   // expected in the output, or null
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int fvdw;   // adasFvdw
        // Arming and warning are counted apart. SOUND_FVWS is printed when the stop arms the
        // controller; the notice and prompt follow when the object leaves or shrinks while the car
        // still stands. At 3 or 4 km/h the status vanishes too, but silently.
        int armed, warnings;
    };
    const std::vector<odt_object> none;
    const Case cases[] = {
        {"the object leaves at 0",
         {{30.5, {k80x60}, ADAS_READY, "error"},
          {0, {k80x60}, ADAS_FVDW_APPEAR, "SOUND_FVWS: speed: 0.000"},
          {0, {k80x60}, ADAS_FVDW_APPEAR, nullptr},
          {0, none, ADAS_VANISH, "fvdw disappear trigger"},
          {0, {k80x60}, ADAS_READY, nullptr}},
         0, 1, 1},
        {"the object leaves while rolling",
         {{30, {k80x60}, ADAS_READY, nullptr},
          {0, {k80x60}, ADAS_FVDW_APPEAR, "SOUND_FVWS"},
          {3, {kOutside}, ADAS_VANISH, "fvdw disappear trigger"}},
         0, 1, 0},
        {"it shrinks by 10 or more at 0",
         {{30, {k80x60}, ADAS_READY, nullptr},
          {0, {k80x60}, ADAS_FVDW_APPEAR, nullptr},
          {0, {kInside}, ADAS_VANISH, "fvdw gain trigger: "}},
         0, 1, 1},
        {"it shrinks while rolling slowly",
         {{30, {k80x60}, ADAS_READY, nullptr},
          {0, {k80x60}, ADAS_FVDW_APPEAR, nullptr},
          {4, {kInside}, ADAS_VANISH, "fvdw gain trigger: "}},
         0, 1, 0},
        {"at 5 km/h it holds while there are objects",
         {{30, {k80x60}, ADAS_READY, nullptr},
          {0, {k80x60}, ADAS_FVDW_APPEAR, nullptr},
          {5, {kInside}, ADAS_FVDW_APPEAR, nullptr},
          {5, {kInside, kOutside}, ADAS_FVDW_APPEAR, nullptr}},
         0, 1, 0},
        {"a stop from below 1 km/h",
         {{0.9, {k80x60}, ADAS_READY, nullptr}, {0, {k80x60}, ADAS_READY, "error"}},
         0, 0, 0},
        {"the warning switched off",
         {{30, {k80x60}, ADAS_READY, nullptr}, {0, {k80x60}, ADAS_READY, nullptr}},
         1, 0, 0},
    };
    for (const Case& c : cases) {
        getNandConfig()->adasFvdw = c.fvdw;
        adas = std::make_unique<CAdas>();
        std::string all;
        for (const Step& s : c.steps) {
            // The speeds here stay below 50 km/h, so no collision notice or prompt can mix with
            // those counted below.
            drive(1, s.kmh);
            const std::string printed = process(s.objects);
            all += printed;
            EXPECT_EQ(adas->getStatus(), s.after) << c.what << " at " << s.kmh;
            if (s.printed) {
                EXPECT_NE(printed.find(s.printed), std::string::npos) << c.what << ": " << printed;
            }
        }
        EXPECT_EQ(occurrences(all, "SOUND_FVWS"), c.armed) << c.what;
        std::vector<Notice> want(c.warnings, adas_notice(ADAS_FVDW));
        EXPECT_EQ(take_gui_notices(), want) << c.what;
        EXPECT_EQ(take_prompts(), std::vector<std::string>(c.warnings, "fvdw.wav")) << c.what;
    }
}

TEST_F(Warnings, StopArmsTheControllerWithTheObjectSizeAsSetPoint) {
    drive(1, 30);
    process({k80x60});
    drive(1, 0);
    process({k80x60});
    const pids& p = adas->getPids();
    EXPECT_TRUE(p.valid);
    EXPECT_DOUBLE_EQ(p.setpoint, 65);
    // The constants are floats widened to double, and 0.1f widened differs from 0.1, so an exact
    // comparison needs the same cast.
    EXPECT_EQ(p.dt, static_cast<double>(0.1f));
    EXPECT_EQ(p.Kp, static_cast<double>(0.01f));
    EXPECT_EQ(p.Kd, static_cast<double>(0.01f));
    EXPECT_EQ(p.Ki, static_cast<double>(0.45f));
    EXPECT_EQ(p.integral, 0);
    // A shrink to 42: error 23, the output Kp e + Ki dt e + Kd e / dt.
    const double e = 23, dt = 0.1f;
    // The parts are about 0.23, 1.035 and 2.3, so the text ends in 3.565. The integral and the
    // previous error start at 0, which is why e stands in each term.
    const double want = 0.01f * e + 0.45f * (dt * e) + 0.01f * e / dt;
    char text[64];
    snprintf(text, sizeof text, "fvdw gain trigger: %3.3f", want);
    EXPECT_NE(process({kInside}).find(text), std::string::npos) << text;
    EXPECT_EQ(adas->getStatus(), ADAS_VANISH);
    // The record after a vanish also clears the controller, so an old set point cannot act on the
    // next stop.
    process({kInside});
    EXPECT_FALSE(adas->getPids().valid);
    EXPECT_EQ(adas->getPids().setpoint, 0);
}

TEST(Pid, ErrorIntegralAndDerivativeAsAController) {
    CAdas adas;
    adas.pid_init(10);
    const double dt = 0.1f, kp = 0.01f, kd = 0.01f, ki = 0.45f;
    // The first error is 6 with nothing before it: 0.06 + 0.27 + 0.6 = 0.93.
    EXPECT_DOUBLE_EQ(adas.pid(10, 4), kp * 6 + ki * dt * 6 + kd * 6 / dt);
    // The error falls to 2, the integral sums 6 and 2 to 8, and the derivative sees -4: 0.02 +
    // 0.36 - 0.4 = -0.02.
    EXPECT_DOUBLE_EQ(adas.pid(10, 8), kp * 2 + ki * dt * 8 + kd * (2 - 6) / dt);
    EXPECT_DOUBLE_EQ(adas.getPids().pre_error, 2);
}

}  // namespace
