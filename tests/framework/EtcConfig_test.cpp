// Marker files on the card switch the factory mode and the debug features by presence only,
// the first one found deciding.

#include "framework/settings/EtcConfig.h"

#include "settings_fixture.h"

#include <gtest/gtest.h>
#include <vector>

using EtcConfigTest = SettingsTest;

TEST_F(EtcConfigTest, FirstMarkerFoundDecidesTheSwitches) {
    struct Case {
        std::vector<const char*> markers;
        int manufacture, debugMonitor, dbgLogSecret, dbgTempCheck, dbgOsdTmp;
    };
    // The first marker found decides alone: debug.xml adds nothing beside PRODUCT.cfg, and tmp.xml
    // adds nothing beside log.secret, so the switches of two markers are not merged. The tmp.xml
    // marker turns on four switches, tmposd.xml the same ones without the temperature check.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{"PRODUCT.cfg"}, 1, 0, 0, 0, 0},
        {{"PRODUCT.cfg", "debug.xml"}, 1, 0, 0, 0, 0},
        {{"debug.xml"}, 0, 1, 1, 0, 0},
        {{"Configs/log.secret"}, 0, 0, 1, 0, 0},
        {{"Configs/log.secret", "tmp.xml"}, 0, 0, 1, 0, 0},
        {{"tmp.xml"}, 0, 1, 1, 1, 1},
        {{"tmposd.xml"}, 0, 1, 1, 0, 1},
        {{"tmp.xml", "tmposd.xml"}, 0, 1, 1, 1, 1},
    };
    const char* all[] = {"PRODUCT.cfg", "debug.xml", "Configs/log.secret", "tmp.xml", "tmposd.xml"};
    for (const Case& c : cases) {
        // The cases share one card, so the markers of the case before have to go; removing one
        // that is not there fails harmlessly.
        for (const char* m : all) std::remove(root.path((std::string("/mnt/sdcard/") + m).c_str()).c_str());
        std::string names;
        for (const char* m : c.markers) {
            root.write((std::string("/mnt/sdcard/") + m).c_str(), "");
            names += std::string(m) + " ";
        }
        SCOPED_TRACE(names);
        // Switches left on by an earlier start are cleared first.
        SysStatus* s = getSysStatus();
        s->manufacture = s->debugMonitor = s->dbgLogSecret = s->dbgTempCheck = s->dbgOsdTmp = 1;
        s->adasMonitor = s->thermalStatus = s->dbgDummyTemp = s->dbgSens = 1;
        EXPECT_EQ(1, loadETCConfig());
        EXPECT_EQ(c.manufacture, s->manufacture);
        EXPECT_EQ(c.debugMonitor, s->debugMonitor);
        EXPECT_EQ(c.dbgLogSecret, s->dbgLogSecret);
        EXPECT_EQ(c.dbgTempCheck, s->dbgTempCheck);
        EXPECT_EQ(c.dbgOsdTmp, s->dbgOsdTmp);
        // No marker here turns these four on, and all were set to 1 above, so a sum of 0 shows
        // that the load cleared them.
        EXPECT_EQ(0, s->adasMonitor + s->thermalStatus + s->dbgDummyTemp + s->dbgSens);
    }
}

TEST_F(EtcConfigTest, MarkersOfAnUnmountedCardDoNotCount) {
    root.write("/mnt/sdcard/PRODUCT.cfg", "");
    // The card is in the slot but not mounted, so a marker file lying under the mount point must
    // not switch on the factory mode.
    root.write("/run/card", "present=1\nmounted=0\n");
    loadETCConfig();
    EXPECT_EQ(0, getSysStatus()->manufacture);
}

TEST_F(EtcConfigTest, DebugFileCheck) {
    // Asked before and after the file appears, so the check has to look at the card again on every
    // call and may not keep its first answer.
    EXPECT_EQ(0, checkDebugFile());
    root.write("/mnt/sdcard/debug.xml", "<x/>");
    EXPECT_EQ(1, checkDebugFile());
}
