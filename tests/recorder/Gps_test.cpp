// The GPS receiver over a pty linked where the port is: sentence assembly, publishing, the
// fix machine on a clock the test sets, the clock comparison against the RTC file, and the
// checksum rule.

#include "recorder/device/Gps.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Sound.h"
#include "recorder/device/nmea_parse.h"
#include "recorder/device/sensor_clock.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {
using Log = std::vector<std::string>;

// Atomic because the receiver may read the time on its own thread while a test sets it.
std::atomic<int64_t> g_NowMs{0};
int64_t test_clock() { return g_NowMs.load(); }

// A sentence with its right checksum and line end.
std::string with_checksum(const std::string& body) {
    char buf[256];
    // Checksum and line end are added in place, so the body has to leave room for them in the 256
    // bytes.
    snprintf(buf, sizeof buf, "%s", body.c_str());
    nmea_add_checksum(buf);
    return buf;
}
std::string with_wrong_checksum(const std::string& body) {
    std::string s = with_checksum(body);
    const size_t star = s.find('*');
    // The first checksum digit becomes 1 if it was 0 and otherwise 0. It therefore always differs
    // and is still a hex digit, so the sentence fails on its value and not on its form.
    s[star + 1] = s[star + 1] == '0' ? '1' : '0';
    return s;
}

// RMC at hhmmss of ddmmyy, valid or not, knots over ground.
std::string rmc(const char* hhmmss, const char* ddmmyy, bool valid = true, const char* knots = "35.9") {
    // The position is in degrees and minutes: 3733.41230 is 37 + 33.4123 / 60 = 37.556872 degrees,
    // and 12658.97321 is 126 + 58.97321 / 60 = 126.982887.
    return with_checksum(std::string("$GPRMC,") + hhmmss + ".00," + (valid ? "A" : "V") +
                         ",3733.41230,N,12658.97321,E," + knots + ",90.0," + ddmmyy + ",,,A");
}
std::string gga(const char* hhmmss, int quality) {
    // A GGA has a time of day but no date, so the receiver reports a time for it only once an RMC
    // has supplied the date. Quality 0 stands for no fix.
    return with_checksum(std::string("$GPGGA,") + hhmmss + ".00,3733.41230,N,12658.97321,E," +
                         std::to_string(quality) + ",08,1.01,120.0,M,20.0,M,,");
}

// Runs a receiver against the slave side of a pty, with the test writing the module's bytes to the
// master. Time comes from g_NowMs, so holds and time-outs of several seconds are reached at once.
struct GpsTest : testing::Test {
    TestRoot root;
    QueueProbe gui{TASK_KEY_GUI};
    QueueProbe encoder{TASK_KEY_ENDECODER};
    int master = -1;
    std::unique_ptr<CGps> gps;

    void SetUp() override {
        root.write("/mnt/sdcard/Configs/.keep", "");
        reset_task_state();
        Environment::SetOper(SS_OPER_DRIVE);
        Environment::m_bool_gps_ctrl = true;
        SysStatus* status = getSysStatus();
        status->gpsStatus = 0;
        status->gpsAlarm = 0;
        status->thermalStatus = 0;
        // Offset 21 is UTC+9, the zone most RTC values in these tests are written for.
        getSysParam()->utcOffset = 21;
        sensor_set_clock(test_clock);
        g_NowMs = 100000;
        // The link has to exist before Open, which looks the port up by its name.
        OpenPty();
        gps = std::make_unique<CGps>();
        ASSERT_GE(gps->Open(), 0);
        // Empties both logs, so that the tests count their own events and prompts only.
        take_event_log(root);
        take_played_prompts();
    }
    void TearDown() override {
        // The receiver is destroyed first, while the master and the test clock it may still use
        // are in place.
        gps.reset();
        if (master >= 0) close(master);
        sensor_set_clock(nullptr);
        Environment::m_bool_gps_ctrl = false;
        Environment::m_gps_state_time_start = false;
        CSound::get()->bufSoundRemoveAll();
        // The status is shared between tests, so a published date would still be there for the
        // next one.
        memset(&getSysStatus()->gpsDate, 0, sizeof(struct tm));
    }
    void OpenPty() {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        // The slave can't be opened until it has been granted and unlocked.
        ASSERT_EQ(unlockpt(master), 0);
        // symlink fails if the name exists, so a port left there is removed first.
        unlink(root.path("/dev/ttyS1").c_str());
        ASSERT_EQ(symlink(ptsname(master), root.path("/dev/ttyS1").c_str()), 0);
    }
    // Writes bytes to the module's side and reads what the receiver makes of them, one
    // OnReceive per sentence end: the masks of the sentences parsed.
    std::vector<unsigned> Bytes(const std::string& bytes) {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::vector<unsigned> masks;
        struct pollfd p = {gps->GetHandle(), POLLIN, 0};
        size_t ends = 0;
        // A sentence ending in CR and LF counts as two ends and takes two calls, the second of
        // which finds an empty line and adds no mask.
        for (char c : bytes) ends += c == '\r' || c == '\n';
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Each call handles one line end at most; the bytes reach the port a little later.
        for (size_t calls = 0; calls <= ends && std::chrono::steady_clock::now() < end;) {
            // A quiet port ends the loop only when as many calls were made as there are line ends;
            // before that the bytes may still be on their way. A piece without a line end has a
            // count of 0 and still gets one call, because the loop runs while calls <= ends.
            if (poll(&p, 1, 20) <= 0) {
                if (calls == ends) break;
                continue;
            }
            unsigned mask = 0;
            // A result of 1 means that a whole sentence was parsed. Other results, as for a
            // partial line, leave no mask.
            if (gps->OnReceive(&mask) == 1) masks.push_back(mask);
            ++calls;
        }
        return masks;
    }
    // One sentence through a whole pass at time ms: received, published, monitored.
    unsigned Pass(const std::string& sentence, int64_t ms) {
        // The clock is set before the bytes are read, so that receiving and monitoring see the
        // same time.
        g_NowMs = ms;
        const std::vector<unsigned> masks = Bytes(sentence);
        // An EXPECT, as the ASSERT macros can't be used in a function that returns a value. The
        // line below therefore has to cope with an empty list.
        EXPECT_EQ(masks.size(), 1u) << sentence;
        const unsigned mask = masks.empty() ? NMEA_ONLINE : masks[0];
        gps->OnParse(mask);
        gps->Monitor(mask);
        return mask;
    }
    // A pass that timed out at ms.
    void Quiet(int64_t ms) {
        g_NowMs = ms;
        // Nothing was received, so nothing is published and the monitor sees just the online bit.
        gps->Monitor(NMEA_ONLINE);
    }
    Log Played() {
        CSound::get()->Process(1);
        return take_played_prompts();
    }
    void SetRtc(const char* text) { root.write("/dev/rtc0", std::string(text) + "\n"); }
    int ClockRequests() {
        int n = 0;
        // The receiver asks for its time to be set by stopping the encoder, whose stop handler
        // then sets the clock. The queue is emptied afterwards, so each call counts the requests
        // since the last one.
        for (const Posted& p : encoder.all()) n += p.command == CMD_ENCORD_STOP;
        encoder.clear();
        return n;
    }
};

// A sentence starts at the dollar sign and ends at CR or LF, whichever comes first, and may be
// spread over several reads. Repeating a sentence gives a smaller mask: 0x6A lacks the bits
// 0x10000300 that the first one had.
TEST_F(GpsTest, SentencesAreAssembledFromTheBytesAsTheyCome) {
    const std::string good = rmc("120000", "050324");
    // The dollar sign and GPTXT with its comma make 7 characters, 247 follow and the CR is the
    // 255th.
    std::string long_ok = "$GPTXT," + std::string(254 - 7, 'x') + "\r";     // 255 with the line end
    std::string too_long = "$GPTXT," + std::string(255 - 7, 'x') + "\r";    // 256
    struct Case { const char* name; std::vector<std::string> pieces; std::vector<unsigned> masks; };
    const Case cases[] = {
        {"split across reads", {good.substr(0, 20), good.substr(20)}, {0x1000036A}},
        {"carriage return alone", {good.substr(0, good.size() - 1)}, {0x1000036A}},
        {"line feed alone", {good.substr(0, good.size() - 2) + "\n"}, {0x1000036A}},
        {"junk before the dollar", {"xx" + good}, {}},
        {"a line of 255 with its end", {long_ok}, {NMEA_ONLINE}},
        {"a line at its 256th character", {too_long}, {}},
        {"two in a row", {good + good}, {0x1000036A, 0x6A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver for each case, so that an unfinished or overlong line can't run into the
        // next one.
        gps = std::make_unique<CGps>();
        ASSERT_GE(gps->Open(), 0);
        std::vector<unsigned> masks;
        // Each piece is read before the next is written, which makes the split real: the receiver
        // has to keep the first 20 characters between two calls.
        for (const std::string& piece : c.pieces)
            for (unsigned m : Bytes(piece)) masks.push_back(m);
        EXPECT_EQ(masks, c.masks);
    }
}

TEST_F(GpsTest, SpeedPositionAndDateArePublished) {
    SysStatus* status = getSysStatus();
    Environment::m_bool_gps_ctrl = false;
    Pass(rmc("235959", "311224", true, "35.9"), 0);
    // 35.9 * 1.852 = 66.49, and the fraction is left out.
    EXPECT_EQ(status->gpsSpeed, 66) << "35.9 knots are 66.49 km/h, published whole";
    EXPECT_NEAR(status->gpsLatitude, 37.556872, 1e-6);
    EXPECT_NEAR(status->gpsLongitude, 126.982887, 1e-6);
    // tm_year counts from 1900, so 2024 is 124.
    EXPECT_EQ(status->gpsDate.tm_year, 124);
    EXPECT_EQ(status->gpsDate.tm_mday, 31);
    EXPECT_EQ(status->gpsDate.tm_hour, 23);
    // S and W have to turn the signs, and the empty course field must not upset the fields after
    // it.
    Pass(with_checksum("$GPRMC,013732.00,A,3150.72380,S,11711.72780,W,0.0,,220413,,,A"), 0);
    EXPECT_LT(status->gpsLatitude, 0);
    EXPECT_LT(status->gpsLongitude, 0);
    EXPECT_EQ(status->gpsSpeed, 0);
}

// Both limits are exclusive. A hold begun at 0 is not enough at 5000 and is at 5001; a fix last
// renewed at 9000 is still there at 14000 and gone at 14001.
TEST_F(GpsTest, FixIsHeldAfterMoreThanFiveSecondsAndDroppedAfterFiveWithoutOne) {
    struct Step { int64_t ms; std::string sentence; int status_after; };   // "" is a time-out
    struct Case { const char* name; std::vector<Step> steps; };
    const std::string date = rmc("120000", "050324");
    // In the third case the no-fix report at 4000 discards the hold begun at 0. The sentence at
    // 5001 begins a new one, which is exactly 5000 ms old at 10001 and is accepted at 10002.
    const Case cases[] = {
        {"accepted after more than 5000 ms, on a sentence with a time",
         {{0, date, 0}, {4000, gga("120004", 1), 0}, {5000, gga("120005", 1), 0}, {5001, gga("120005", 1), 1}}},
        {"never on a sentence without a time",
         {{0, gga("120000", 1), 0}, {3000, gga("120003", 1), 0}, {6000, gga("120006", 1), 0}, {9000, gga("120009", 1), 0}}},
        {"a no-fix report restarts the hold",
         {{0, date, 0}, {4000, gga("120004", 0), 0}, {5001, gga("120005", 1), 0}, {9000, gga("120009", 1), 0},
          {10001, gga("120010", 1), 0}, {10002, gga("120010", 1), 1}}},
        {"held while renewed, dropped past 5000 ms without a renewal",
         {{0, date, 0}, {6000, date, 1}, {9000, gga("120009", 1), 1}, {14000, "", 1}, {14001, "", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        // The status belongs to the shared record and not to the receiver, so a new CGps alone
        // wouldn't clear the fix of the case before.
        getSysStatus()->gpsStatus = 0;
        gps = std::make_unique<CGps>();
        ASSERT_GE(gps->Open(), 0);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.ms);
            if (s.sentence.empty()) Quiet(s.ms);
            else Pass(s.sentence, s.ms);
            EXPECT_EQ(getSysStatus()->gpsStatus, s.status_after);
        }
    }
    // The fix lost: speed, position and date gone, the record's date too (GGA has no time).
    SysStatus* status = getSysStatus();
    // These checks rely on the last case being the one that ends with its fix lost.
    EXPECT_EQ(status->gpsSpeed, 0);
    EXPECT_EQ(status->gpsLatitude, 0);
    EXPECT_EQ(status->gpsDate.tm_year, 0);
    // The fix tests above accept a GGA with the help of an earlier date. That date has to go with
    // the fix, or an old day would be combined with a new time of day.
    EXPECT_FALSE(Pass(gga("120020", 1), 20000) & NMEA_TIME);
}

// gpsAlarm remembers that a fix was announced. A later fix is logged again but brings neither a
// prompt nor a message to the GUI until the flag is cleared.
TEST_F(GpsTest, EachFixIsLoggedAndOnlyTheFirstAnnounced) {
    testing::internal::CaptureStdout();
    // The fix comes at 12:00:06 UTC, which is 21:00:06 here and 6 s from the RTC, so the
    // comparison adds no line to the event log.
    SetRtc("2024-03-05 21:00:00");   // the GPS time at UTC+9
    Pass(rmc("120000", "050324"), 0);
    Pass(rmc("120006", "050324"), 6000);
    ASSERT_EQ(getSysStatus()->gpsStatus, 1);
    EXPECT_EQ(take_event_log(root), Log{"GPS UTC+9"});
    EXPECT_EQ(Played(), Log{"06.wav"});
    EXPECT_EQ(gui.notify_ids(), std::vector<int>{MSG_GPSFIXED});
    gui.clear();
    EXPECT_EQ(getSysStatus()->gpsAlarm, 1);
    // 14 s after the last renewal at 6000, well past the 5000 ms limit.
    Quiet(20000);   // lost
    Pass(rmc("120021", "050324"), 21000);
    Pass(rmc("120027", "050324"), 27000);
    ASSERT_EQ(getSysStatus()->gpsStatus, 1);
    EXPECT_EQ(take_event_log(root), Log{"GPS UTC+9"});
    EXPECT_EQ(Played(), Log{});
    EXPECT_EQ(gui.notify_ids(), std::vector<int>{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("info: GPS : FIXED"), std::string::npos);
    EXPECT_NE(out.find("info: GPS : NO-FIXED"), std::string::npos);

    // Hot: the first fix is announced without its prompt.
    reset_task_state();
    getSysStatus()->gpsStatus = 0;
    getSysStatus()->gpsAlarm = 0;   // a new power-on
    // This flag holds back just the prompt: the GUI is still told.
    getSysStatus()->thermalStatus = 1;
    gps = std::make_unique<CGps>();
    ASSERT_GE(gps->Open(), 0);
    Pass(rmc("120100", "050324"), 40000);
    Pass(rmc("120106", "050324"), 46000);
    EXPECT_EQ(Played(), Log{});
    EXPECT_EQ(gui.notify_ids(), std::vector<int>{MSG_GPSFIXED});
}

// The GPS time is moved to the configured zone before it is compared. More than 60 s of difference
// is logged and asks for a new clock setting, but a difference of 12 years or an unreadable RTC is
// only logged.
TEST_F(GpsTest, ClockIsComparedWithTheRtcAtEachNewFix) {
    struct Case {
        const char* name;
        int utc_offset;
        const char* rtc;   // null: no RTC
        int oper;
        bool logged;
        int requests;
    };
    // The fix's time: 2024-03-05 12:00:06 UTC.
    const Case cases[] = {
        {"60 s apart", 21, "2024-03-05 21:01:06", SS_OPER_DRIVE, false, 0},
        {"61 s ahead", 21, "2024-03-05 21:01:07", SS_OPER_DRIVE, true, 1},
        {"61 s behind", 21, "2024-03-05 20:59:05", SS_OPER_DRIVE, true, 1},
        {"UTC", 12, "2024-03-05 12:00:06", SS_OPER_DRIVE, false, 0},
        {"UTC-12", 0, "2024-03-05 00:00:06", SS_OPER_DRIVE, false, 0},
        {"UTC+12", 24, "2024-03-06 00:00:06", SS_OPER_DRIVE, false, 0},
        {"years apart", 21, "2012-03-05 21:00:06", SS_OPER_DRIVE, true, 0},
        {"ten years apart", 21, "2014-03-05 21:00:06", SS_OPER_DRIVE, true, 1},
        {"unreadable RTC", 21, nullptr, SS_OPER_DRIVE, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        getSysStatus()->gpsStatus = 0;
        getSysParam()->utcOffset = c.utc_offset;
        if (c.rtc) SetRtc(c.rtc);
        else unlink(root.path("/dev/rtc0").c_str());
        gps = std::make_unique<CGps>();
        ASSERT_GE(gps->Open(), 0);
        testing::internal::CaptureStdout();
        // Begins the hold; the sentence at 6000 completes it and triggers the comparison.
        Pass(rmc("120000", "050324"), 0);
        Environment::SetOper(c.oper);
        Pass(rmc("120006", "050324"), 6000);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(getSysStatus()->gpsStatus, 1);
        EXPECT_NE(out.find("setting gps time ..."), std::string::npos);
        Log events = take_event_log(root);
        bool logged = false;
        // The line shows the raw fields of the date: year from 1900, day, then the month counted
        // from 0, so 124/5/2 is 5 March 2024. Searching from position 0 makes this a test of the
        // prefix, as the rest of the line varies.
        for (const std::string& e : events) logged |= e.rfind("GPS LON 124/5/2 12: 0: 6 0 RON ", 0) == 0;
        EXPECT_EQ(logged, c.logged) << testing::PrintToString(events);
        EXPECT_EQ(ClockRequests(), c.requests);
        // This flag tells the encoder's stop to set the clock, so it has to accompany each request
        // and stay off without one.
        EXPECT_EQ(Environment::m_gps_state_time_start.load(), c.requests > 0);
        // Compared once per fix.
        Pass(rmc("120007", "050324"), 7000);
        EXPECT_EQ(ClockRequests(), 0);
        Environment::m_gps_state_time_start = false;
    }
}

TEST_F(GpsTest, OutsideDriveTheComparisonOnlyMarksItselfDone) {
    // Years away from the fix, so a comparison that really ran would leave a line in the log.
    SetRtc("2020-01-01 00:00:00");
    Pass(rmc("120000", "050324"), 0);
    // The operation changes between the fix's acceptance and its comparison: the acceptance
    // runs in drive, and this receiver's comparison then finds park.
    Environment::SetOper(SS_OPER_PARK);
    getSysStatus()->gpsStatus = 0;
    Pass(rmc("120006", "050324"), 6000);   // Monitor called directly: accepted
    EXPECT_EQ(getSysStatus()->gpsStatus, 1);
    EXPECT_EQ(ClockRequests(), 0);
    for (const std::string& e : take_event_log(root)) EXPECT_EQ(e.find("LON"), std::string::npos) << e;
    Environment::SetOper(SS_OPER_DRIVE);
    // The same fix back in drive. A comparison that was merely postponed would run now and post
    // its request.
    Pass(rmc("120007", "050324"), 7000);
    EXPECT_EQ(ClockRequests(), 0) << "the comparison was done";
}

// A wrong checksum costs the sentence its time but not its position or speed. The fix is accepted
// without a comparison, which then waits for the first sentence with a time it can use.
TEST_F(GpsTest, AWrongChecksumNeverSetsTheClock) {
    SysStatus* status = getSysStatus();
    SetRtc("2021-01-01 00:00:00");   // years off, within ten
    const auto bad = [](const char* t) {
        return with_wrong_checksum(std::string("$GPRMC,") + t +
                                   ".00,A,3733.41230,N,12658.97321,E,35.9,90.0,050324,,,A");
    };
    Pass(bad("120000"), 0);
    EXPECT_EQ(status->gpsSpeed, 66) << "position and speed are published";
    EXPECT_NE(status->gpsLatitude, 0);
    EXPECT_EQ(status->gpsDate.tm_year, 0) << "the time is not";
    Pass(bad("120006"), 6000);
    EXPECT_EQ(status->gpsStatus, 1) << "the fix counts and is announced";
    EXPECT_EQ(gui.notify_ids(), std::vector<int>{MSG_GPSFIXED});
    EXPECT_EQ(ClockRequests(), 0);
    for (const std::string& e : take_event_log(root)) EXPECT_EQ(e.find("LON"), std::string::npos) << e;
    // Its time never reached the record: a GGA still reports none.
    EXPECT_FALSE(Pass(gga("120007", 1), 7000) & NMEA_TIME);
    // A right one carries its time through, and the comparison runs.
    Pass(rmc("120008", "050324"), 8000);
    EXPECT_EQ(status->gpsDate.tm_year, 124);
    // The comparison was still pending from the fix at 6000, and three years of difference are
    // within the limit for a request.
    EXPECT_EQ(ClockRequests(), 1);
    // Without a checksum a sentence is used whole.
    gps = std::make_unique<CGps>();
    ASSERT_GE(gps->Open(), 0);
    // Carries day 06 where the other sentences have 05, so the check below can't be met by a date
    // published earlier.
    const std::string none = "$GPRMC,120009.00,A,3733.41230,N,12658.97321,E,35.9,90.0,060324,,,A\r\n";
    Pass(none, 9000);
    EXPECT_EQ(status->gpsDate.tm_mday, 6);
}

TEST_F(GpsTest, ThreadPublishesFromThePortAndIdlesWithoutOne) {
    // The fixture's receiver already has the port open and would take part of the bytes from the
    // one under test.
    gps.reset();
    gps = std::make_unique<CGps>();
    Environment::m_bool_gps_ctrl = false;
    ASSERT_EQ(gps->Start(0, 0), 0);
    SysStatus* status = getSysStatus();
    status->gpsSpeed = 0;
    const std::string s = rmc("120000", "050324");
    // One limit of 10 s for both loops of this test together.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status->gpsSpeed != 66 && std::chrono::steady_clock::now() < end) {
        // Written again in each round, since the thread may not be reading yet when the first
        // sentence arrives.
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status->gpsSpeed, 66);
    gps.reset();

    // No terminal: said once, and the thread idles until stopped.
    unlink(root.path("/dev/ttyS1").c_str());
    testing::internal::CaptureStdout();
    gps = std::make_unique<CGps>();
    ASSERT_EQ(gps->Start(0, 0), 0);
    std::string out;
    while (out.find("cannot open gps terminal") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reading the captured text ends the capture, so a new one is begun for each round and the
        // last is closed after the loop.
        out += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    EXPECT_NE(out.find("error: cannot open gps terminal ..."), std::string::npos) << out;
    // A port that can't be opened must not end the thread, which is still there to be stopped by
    // the reset below.
    EXPECT_TRUE(gps->IsRunning());
    gps.reset();
    testing::internal::GetCapturedStdout();
}

TEST_F(GpsTest, PendingFormatEndsTheThreadAtItsStart) {
    // Set before the start, because the thread looks at it as it begins. It is cleared again at
    // the end, or receivers started later would stop in the same way.
    Environment::m_FlagFormat = true;
    gps = std::make_unique<CGps>();
    testing::internal::CaptureStdout();
    ASSERT_EQ(gps->Start(0, 0), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string out;
    while (out.find("[[vexmora/device/Gps]] stopping") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[[vexmora/device/Gps]] stopping"), std::string::npos) << out;
    Environment::m_FlagFormat = false;
}

TEST_F(GpsTest, PositionHelpers) {
    SysStatus* status = getSysStatus();
    status->gpsLatitude = 37.5;
    status->gpsLongitude = 127.0;
    EXPECT_EQ(gps->getDistance(37.5, 127.0), 0);
    // In whole metres; it corresponds to a radius of about 6366.65 km.
    EXPECT_EQ(gps->getDistance(38.5, 127.0), 111119) << "a degree of latitude on the helper's sphere";
    EXPECT_EQ(gps->getBearing(38.0, 127.0), 0);
    // The shortest way to a point on the same parallel sets out slightly north of east, at about
    // 89.7 degrees, of which the whole part is kept. The westward value mirrors it: 360 - 89 =
    // 271.
    EXPECT_EQ(gps->getBearing(37.5, 128.0), 89);
    EXPECT_EQ(gps->getBearing(37.5, 126.0), 271);
    struct Case { int a, b, want; };
    // The rows fit a difference below 15 or one from 345 to 374, the second range being the turn
    // through north. The edges are not symmetrical: 15 is refused, while 345, also 15 degrees
    // apart on the circle, is accepted.
    const Case cases[] = {{0, 14, 1}, {0, 15, 0}, {20, 5, 0}, {0, 344, 0}, {0, 345, 1}, {374, 0, 1}, {375, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(gps->isBearing(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
